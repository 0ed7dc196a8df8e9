/*
 * Builds one download report's form body from ten stored values and posts it to a set URL, either
 * on the caller's thread through Execute or on the object's own thread through run. The setters
 * are meant to run before start, since the thread only reads the fields. StartSelfFreeing hands
 * ownership over to Qt, and the finished signal's deleteLater then frees the object.
 */
#include "report/PostThread.h"

TPostThread::TPostThread(QObject* parent)
    : QThread(parent)
{
}

void TPostThread::SetReportFields(const QString& gid, const QString& download_time,
                                  const QString& download_count, const QString& download_size,
                                  const QString& error_code, const QString& success,
                                  const QString& app, const QString& cancel, const QString& lang,
                                  const QString& md5)
{
    FGid = gid;
    FDownloadTime = download_time;
    FDownloadCount = download_count;
    FDownloadSize = download_size;
    FErrorCode = error_code;
    FSuccess = success;
    FApp = app;
    FCancel = cancel;
    FLang = lang;
    FMd5 = md5;
}

QString TPostThread::BodyText() const
{
    return QStringLiteral("gid=") + FGid
        + QStringLiteral("&app=") + FApp
        + QStringLiteral("&download_time=") + FDownloadTime
        + QStringLiteral("&download_count=") + FDownloadCount
        + QStringLiteral("&download_size=") + FDownloadSize
        + QStringLiteral("&error_code=") + FErrorCode
        + QStringLiteral("&success=") + FSuccess
        + QStringLiteral("&cancel=") + FCancel
        + QStringLiteral("&lang=") + FLang
        + QStringLiteral("&md5=") + FMd5;
}

void TPostThread::DoPost()
{
    ::DoPost(FUrl, BodyText(), FSettings);
}

void TPostThread::Execute()
{
    // Reset first, so a second Execute on the same object reports not done again while its post
    // runs.
    FDone = false;
    DoPost();
    FDone = true;
}

void TPostThread::run()
{
    Execute();
}

void TPostThread::StartSelfFreeing(std::unique_ptr<TPostThread> thread)
{
    if (!thread)
        return;
    // Ownership leaves the unique_ptr here, and the connection is made before start so even a very
    // short post cannot finish unconnected; after the thread ends the raw pointer must not be
    // used.
    TPostThread* self = thread.release();
    connect(self, &QThread::finished, self, &QObject::deleteLater);
    self->start();
}
