#pragma once
// The download report as the front-end sends it.
#include "report/HttpPost.h"

#include <QString>
#include <QStringList>

// Sends one download report when `FIsSubmit` is exactly 1, to DownloadReportUrl(), blocking
// the calling thread for the post (bounded by `settings`). The report thread object is filled
// but never started; the post runs right here. Errors are swallowed.
void Sync_Submit_Downloader_Info(int FIsSubmit, const QString& gid, const QString& download_time,
                                 const QString& download_count, const QString& download_size,
                                 const QString& error_code, const QString& success,
                                 const QString& app, const QString& cancel, const QString& lang,
                                 const QString& md5, const TPostSettings& settings = {});

// The same with the ten texts as a list in the parameter order above (gid, download_time,
// download_count, download_size, error_code, success, app, cancel, lang, md5), the shape of the
// front-end's service hook. Any other number of texts sends nothing and says so on the debug
// channel.
void SubmitDownloaderInfoFields(int FIsSubmit, const QStringList& fields,
                                const TPostSettings& settings = {});
