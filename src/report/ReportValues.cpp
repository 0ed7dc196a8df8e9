/*
 * Builds the ten report values for each reported occasion from one shared base. Base fills the
 * run's identity and marks the report not cancelled. The two start-up disk reports reuse one
 * all-zero variant with error code 3. The per-product reports start from the measured time, retry
 * count and size, then set error code, success and md5 by outcome. SubmitReport passes a finished
 * set on to the submit function.
 */
#include "report/ReportValues.h"

#include "report/DownloaderInfo.h"

namespace {

TReportValues Base(const TReportIdentity& id)
{
    TReportValues v;
    v.gid = id.Guid;
    v.app = id.Product;
    v.lang = id.ReportLang;
    // Every report built here is sent as not cancelled.
    v.cancel = QStringLiteral("0");
    return v;
}

// md5 stays empty here, whereas a failed product download sends "-".
TReportValues NoDiskSpace(const TReportIdentity& id)
{
    TReportValues v = Base(id);
    v.download_time = QStringLiteral("0");
    v.download_count = QStringLiteral("0");
    v.download_size = QStringLiteral("0");
    v.error_code = QString::number(kReportErrorNoDiskSpace);
    v.success = QStringLiteral("0");
    return v;
}

TReportValues Product(const TReportIdentity& id, std::uint32_t seconds, int retryCount,
                      std::int64_t contentLength)
{
    TReportValues v = Base(id);
    v.download_time = QString::number(seconds);
    v.download_count = QString::number(retryCount);
    v.download_size = QString::number(contentLength);
    return v;
}

} // namespace

std::uint32_t ReportSeconds(std::uint32_t startTick, std::uint32_t nowTick)
{
    // Unsigned subtraction wraps modulo 2^32, so a tick that rolled over between the readings
    // still gives the elapsed time: start 0xFFFFFC18 and now 1000 give 2000 ms, 2 seconds; the
    // division truncates.
    return static_cast<std::uint32_t>(nowTick - startTick) / 1000u;
}

TReportValues StartupFolderReport(const TReportIdentity& id)
{
    return NoDiskSpace(id);
}

// Sends exactly the same values as the start-up folder report, so the two cannot be told apart in
// the report.
TReportValues SystemDriveReport(const TReportIdentity& id)
{
    return NoDiskSpace(id);
}

TReportValues FailedProductReport(const TReportIdentity& id, std::uint32_t seconds, int retryCount,
                                  std::int64_t contentLength, int finishCode)
{
    TReportValues v = Product(id, seconds, retryCount, contentLength);
    v.error_code = QString::number(finishCode);
    v.success = QStringLiteral("0");
    v.md5 = QStringLiteral("-");
    return v;
}

TReportValues Md5MismatchReport(const TReportIdentity& id, std::uint32_t seconds, int retryCount,
                                std::int64_t contentLength, const QString& listMd5,
                                const QString& fileMd5)
{
    TReportValues v = Product(id, seconds, retryCount, contentLength);
    v.error_code = QString::number(kReportErrorMd5Mismatch);
    v.success = QStringLiteral("0");
    // Only the file's side is upper-cased; e.g. list "abc" and file "def" give "abc-DEF".
    v.md5 = listMd5 + QLatin1Char('-') + fileMd5.toUpper();
    return v;
}

TReportValues VerifiedProductReport(const TReportIdentity& id, std::uint32_t seconds, int retryCount,
                                    std::int64_t contentLength, int sessionErrorCode,
                                    const QString& listMd5)
{
    TReportValues v = Product(id, seconds, retryCount, contentLength);
    v.error_code = QString::number(sessionErrorCode);
    // success is "1" even when sessionErrorCode is nonzero; the code is passed on as the session
    // left it.
    v.success = QStringLiteral("1");
    v.md5 = listMd5;
    return v;
}

void SubmitReport(int FIsSubmit, const TReportValues& v, const TPostSettings& settings)
{
    // The callee takes app after success and before cancel, neither the struct's order nor the
    // wire order; as all are QString, swapped arguments would still compile.
    Sync_Submit_Downloader_Info(FIsSubmit, v.gid, v.download_time, v.download_count,
                                v.download_size, v.error_code, v.success, v.app, v.cancel, v.lang,
                                v.md5, settings);
}
