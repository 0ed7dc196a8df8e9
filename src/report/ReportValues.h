#pragma once
// The ten values of a download report for each occasion the front-end reports.
#include "report/HttpPost.h"

#include <QString>
#include <cstdint>

struct TReportValues {
    QString gid;
    QString download_time;
    QString download_count;
    QString download_size;
    QString error_code;
    QString success;
    QString app;
    QString cancel;
    QString lang;
    QString md5;
};

// What every report of a run carries: the run's GUID (FGuid), the product code (FProduct, still
// "norvik" before the command line is read) and the report language (FReportLang).
struct TReportIdentity {
    QString Guid;
    QString Product;
    QString ReportLang;
};

// Report error codes of their own, next to the session's finish codes.
constexpr int kReportErrorNoDiskSpace = 3;
constexpr int kReportErrorMd5Mismatch = 4;

// Whole seconds between two ticks of GetTickCount(); unsigned, so a wrap of the tick is harmless.
std::uint32_t ReportSeconds(std::uint32_t startTick, std::uint32_t nowTick);

// The download folder's drive lacks free space (start-up).
TReportValues StartupFolderReport(const TReportIdentity& id);
// The system drive lacks free space (start-up; the program ends after the report).
TReportValues SystemDriveReport(const TReportIdentity& id);
// A product download ended without success: `finishCode` is the code OnFinish delivered;
// `contentLength` is the remote size learnt so far (0 when none).
TReportValues FailedProductReport(const TReportIdentity& id, std::uint32_t seconds, int retryCount,
                                  std::int64_t contentLength, int finishCode);
// The fetched file's MD5 differs from the list's: md5 is the list's value as written, "-", and
// the file's MD5 in upper case.
TReportValues Md5MismatchReport(const TReportIdentity& id, std::uint32_t seconds, int retryCount,
                                std::int64_t contentLength, const QString& listMd5,
                                const QString& fileMd5);
// The fetched file's MD5 matches: error_code is the session's ErrorCode.
TReportValues VerifiedProductReport(const TReportIdentity& id, std::uint32_t seconds, int retryCount,
                                    std::int64_t contentLength, int sessionErrorCode,
                                    const QString& listMd5);

// Hands the values to Sync_Submit_Downloader_Info in its parameter order.
void SubmitReport(int FIsSubmit, const TReportValues& values, const TPostSettings& settings = {});
