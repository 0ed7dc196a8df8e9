#include "ListFetch.h"

#include "ListIntegrity.h"
#include "common/Log.h"
#include "net/Downloader.h"
#include "net/TransferState.h"

#include <QFile>
#include <QMetaObject>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

bool RenameOver(const QString& from, const QString& to, QString& error)
{
    // rename(2) replaces the target in one step: a reader sees the old file or the new, never a mix.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    error = QStringLiteral("%1 cannot replace %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

QString EndText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("the transfer stalled after every attempt");
    case 2:
        return QStringLiteral("every attempt failed");
    case 5:
        return QStringLiteral("the file could not be written");
    case 6:
        return QStringLiteral("it is larger than %1 bytes").arg(MaxProductListSize);
    default:
        return QStringLiteral("the transfer ended with code %1").arg(code);
    }
}

} // namespace

TProductListFetch::TProductListFetch(TMakeDownloader make, QString listPath, TListRules rules, QObject* parent)
    : QObject(parent)
    , m_make(std::move(make))
    , m_listPath(std::move(listPath))
    , m_rules(std::move(rules))
{
}

TProductListFetch::~TProductListFetch()
{
    Stop();
}

QString TProductListFetch::TemporaryPath(const QString& listPath)
{
    return listPath + QStringLiteral(".part");
}

void TProductListFetch::RemoveTemporaries() const
{
    const QString list = TemporaryPath(m_listPath);
    const QString signature = ListSignaturePath(list);
    // The fetches keep no state file; one an older version left beside a temporary goes as well.
    for (const QString& file : {list, signature}) {
        QFile::remove(file);
        TTransferStateFile::For(file).Remove();
    }
}

void TProductListFetch::Start(const QString& url, std::function<void(TDownloader&)> tryProxyFailed,
                              std::function<void(const TResult&)> done)
{
    Stop();
    m_url = url;
    m_tryProxyFailed = std::move(tryProxyFailed);
    m_done = std::move(done);
    m_list = m_make();
    TDownloader& fetch = *m_list;
    fetch.PartCount = 2;
    fetch.MaxLength = MaxProductListSize;
    fetch.KeepsState = false;
    fetch.OnFinish = [this](bool success, int code, const QString&) { ListArrived(success, code); };
    fetch.OnTryProxyFailed = [this](TDownloader& sender) {
        if (m_tryProxyFailed)
            m_tryProxyFailed(sender);
    };
    try {
        fetch.Start(TemporaryPath(m_listPath), url);
    } catch (const std::exception& e) {
        RemoveTemporaries();
        Deliver({TEnd::Failed, {}, 5, QString::fromLocal8Bit(e.what())});
    }
}

void TProductListFetch::Stop()
{
    // Freeing a session stops its transfer. Nothing here runs inside a session's events: the
    // owner hears of the end on a later turn of the loop.
    m_signature.reset();
    m_list.reset();
    m_done = nullptr;
    RemoveTemporaries();
}

void TProductListFetch::ListArrived(bool success, int code)
{
    if (!success || code != 0) {
        RemoveTemporaries();
        const TEnd end = code == 2 ? TEnd::GaveUp : (code == 6 ? TEnd::Refused : TEnd::Failed);
        Deliver({end, {}, code, EndText(code)});
        return;
    }
    if (!ListKeyConfigured(m_rules.keySettings)) {
        Check();
        return;
    }
    // Through the proxy the list came through; never more than a signature file can hold.
    m_signature = m_make();
    TDownloader& fetch = *m_signature;
    fetch.PartCount = 1;
    fetch.MaxLength = ListSignature::MaxSignatureFileSize;
    fetch.KeepsState = false;
    fetch.ProxyMode = m_list->ProxyMode;
    fetch.ProxyHost = m_list->ProxyHost;
    fetch.ProxyPortText = m_list->ProxyPortText;
    fetch.ProxyUser = m_list->ProxyUser;
    fetch.ProxyPassword = m_list->ProxyPassword;
    fetch.OnFinish = [this](bool ok, int result, const QString&) { SignatureArrived(ok, result); };
    const QString url = ListSignaturePath(m_url);
    try {
        fetch.Start(ListSignaturePath(TemporaryPath(m_listPath)), url);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Product list signature not fetched from %1: %2")
                     .arg(url, QString::fromLocal8Bit(e.what())));
        SignatureArrived(false, 5);
    }
}

void TProductListFetch::SignatureArrived(bool success, int code)
{
    if (!success || code != 0) {
        WriteLog(QStringLiteral("Product list signature not fetched from %1: %2")
                     .arg(ListSignaturePath(m_url), EndText(code)));
        // What a failed transfer left is no signature: the list's check says so.
        const QString signature = ListSignaturePath(TemporaryPath(m_listPath));
        QFile::remove(signature);
    }
    Check();
}

void TProductListFetch::Check()
{
    const QString fetched = TemporaryPath(m_listPath);
    const QString fetchedSignature = ListSignaturePath(fetched);
    TProductListFile list = TProductListFile::Read(fetched, fetchedSignature, m_rules);
    if (!list.Usable()) {
        RemoveTemporaries();
        Deliver({TEnd::Refused, {}, 0, list.Exists() ? list.Refusal() : QStringLiteral("the fetched list is gone")});
        return;
    }
    QString error;
    // The list first: should the signature's rename fail, the new list has the old signature
    // beside it and is refused when read again, never the other way round.
    if (!RenameOver(fetched, m_listPath, error)) {
        RemoveTemporaries();
        Deliver({TEnd::Refused, {}, 0, error});
        return;
    }
    if (list.Signed() && !RenameOver(fetchedSignature, ListSignaturePath(m_listPath), error))
        WriteLog(QStringLiteral("Product list signature not kept: ") + error);
    // The transfer's state of an older fetch of the list describes another file now.
    TTransferStateFile::For(m_listPath).Remove();
    RemoveTemporaries();
    list.MovedTo(m_listPath);
    Deliver({TEnd::Accepted, std::move(list), 0, QString()});
}

void TProductListFetch::Deliver(TResult result)
{
    QMetaObject::invokeMethod(
        this,
        [this, result = std::move(result)] {
            if (const auto done = std::exchange(m_done, nullptr))
                done(result);
        },
        Qt::QueuedConnection);
}
