/*
 * Sends the download report synchronously. The list form checks the field count and forwards by
 * position to the ten-argument form. That form fills a TPostThread with the report endpoint, the
 * settings and the fields, and calls its DoPost on the calling thread. Anything thrown while
 * building or posting is discarded, so the caller never sees a failure.
 */
#include "report/DownloaderInfo.h"

#include "platform/Trace.h"
#include "report/PostThread.h"
#include "report/StatsEndpoint.h"

void Sync_Submit_Downloader_Info(int FIsSubmit, const QString& gid, const QString& download_time,
                                 const QString& download_count, const QString& download_size,
                                 const QString& error_code, const QString& success,
                                 const QString& app, const QString& cancel, const QString& lang,
                                 const QString& md5, const TPostSettings& settings)
{
    Trace(QStringLiteral("Sync_Submit_Downloader_Info: FIsSubmit: ") + QString::number(FIsSubmit));
    // Any value other than exactly 1, such as 0 or 2, leaves only the trace line above.
    if (FIsSubmit != 1)
        return;
    // Both the endpoint lookup and the post sit inside the try, so a throwing URL lookup is
    // swallowed as well.
    try {
        // Never started, so it is owned here rather than left to free itself.
        TPostThread post;
        post.SetUrl(DownloadReportUrl());
        post.SetPostSettings(settings);
        post.SetReportFields(gid, download_time, download_count, download_size, error_code,
                             success, app, cancel, lang, md5);
        Trace(QStringLiteral("Sync_Submit_Downloader_Info: DoPost 1"));
        post.DoPost();
        Trace(QStringLiteral("Sync_Submit_Downloader_Info: DoPost 2"));
    } catch (...) {
    }
}

void SubmitDownloaderInfoFields(int FIsSubmit, const QStringList& fields, const TPostSettings& settings)
{
    // The fields are taken by position, so nine or eleven texts would shift every value into the
    // wrong slot; an exact count is required.
    constexpr qsizetype kFieldCount = 10;
    if (fields.size() != kFieldCount) {
        Trace(QStringLiteral("Sync_Submit_Downloader_Info: %1 report fields instead of %2, nothing sent")
                  .arg(fields.size())
                  .arg(kFieldCount));
        return;
    }
    Sync_Submit_Downloader_Info(FIsSubmit, fields[0], fields[1], fields[2], fields[3], fields[4],
                                fields[5], fields[6], fields[7], fields[8], fields[9], settings);
}
