#pragma once
// The download report as the front-end sends it.
#include "report/HttpPost.h"

#include <QString>

// Sends one download report when `FIsSubmit` is exactly 1, to DownloadReportUrl(), blocking
// the calling thread for the post (bounded by `settings`). The report thread object is filled
// but never started; the post runs right here. Errors are swallowed.
void Sync_Submit_Downloader_Info(int FIsSubmit, const QString& gid, const QString& download_time,
                                 const QString& download_count, const QString& download_size,
                                 const QString& error_code, const QString& success,
                                 const QString& app, const QString& cancel, const QString& lang,
                                 const QString& md5, const TPostSettings& settings = {});
