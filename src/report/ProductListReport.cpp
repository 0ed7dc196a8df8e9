/*
 * Decides from a flag in an ini file beside the program whether the product list report goes out,
 * then sends it either on a self-freeing thread or synchronously. Both entry points share
 * PreparedReport, which logs why it refuses and otherwise returns a post with URL, body and
 * settings already set.
 */
#include "report/ProductListReport.h"

#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/NoCasePath.h"
#include "platform/Trace.h"
#include "report/StatsEndpoint.h"

#include <QDir>
#include <QFileInfo>

namespace {

void TraceAndLog(const QString& line)
{
    Trace(line);
    WriteLog(line);
}

} // namespace

QString ProductListBody(const QStringList& products)
{
    return QStringLiteral("product[]=") + products.join(QLatin1Char('&'));
}

namespace {

// The report's post, ready to go; null when Update/Freeware.ini does not switch it on (the
// reason is logged).
std::unique_ptr<TPostDownloadProduct> PreparedReport(const QString& exeDir, const QStringList& products,
                                                     const TPostSettings& settings)
{
    // The host ships the list; its name may come in any letter case.
    const QString iniPath = ResolveNoCase(QDir(exeDir).filePath(QStringLiteral("Update/Freeware.ini")));
    // A missing file counts as switched off, not as an error.
    if (!QFileInfo(iniPath).isFile()) {
        TraceAndLog(QStringLiteral("Post_Download_Product File not Exist"));
        return {};
    }
    const TIniFile ini(iniPath);
    // The default 0 means a missing key or section also switches it off; only exactly 1 enables
    // the report.
    if (ini.ReadInteger(QStringLiteral("Main"), QStringLiteral("TJIsEnable"), 0) != 1) {
        TraceAndLog(QStringLiteral("Post_Download_Product TJIsEnable<>1"));
        return {};
    }
    auto post = std::make_unique<TPostDownloadProduct>();
    post->SetUrl(ProductListReportUrl());
    post->SetBody(ProductListBody(products));
    post->SetPostSettings(settings);
    return post;
}

} // namespace

QPointer<TPostDownloadProduct> Post_Download_Product(const QString& exeDir, const QStringList& products,
                                                     const TPostSettings& settings)
{
    try {
        auto post = PreparedReport(exeDir, products, settings);
        if (!post)
            return {};
        // The QPointer is taken before ownership moves, because once the thread runs the object
        // may be deleted at any time; the QPointer turns null after deleteLater has run.
        QPointer<TPostDownloadProduct> watch(post.get());
        TPostDownloadProduct::StartSelfFreeing(std::move(post));
        return watch;
    } catch (...) {
        return {};
    }
}

bool PostProductListReportNow(const QString& exeDir, const QStringList& products, const TPostSettings& settings)
{
    try {
        auto post = PreparedReport(exeDir, products, settings);
        if (!post)
            return false;
        // Blocks this thread until the post returns; the object is destroyed when `post` leaves
        // scope.
        post->Execute();
        return true;
    } catch (const std::exception& e) {
        TraceAndLog(QStringLiteral("Post_Download_Product failed: ") + QString::fromLocal8Bit(e.what()));
        return false;
    }
}
