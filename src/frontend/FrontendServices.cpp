#include "FrontendServices.h"

#include "common/Log.h"
#include "net/MultipartHttpDownloader.h"
#include "platform/DBusHostBus.h"
#include "report/DownloaderInfo.h"
#include "report/ReportLanguage.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kEndFlushMs = 10000;

} // namespace

TFrontendServices TFrontendServices::System()
{
    TFrontendServices services;
    // One connection to the session bus for the whole run; made on first use, after the
    // application object exists.
    static DBusHostBus hostBus;
    services.hostBus = &hostBus;
    services.terminateProcess = [](int code) {
        // _exit skips the exit handlers. A freed download session's last state save runs on its
        // own thread and may still log, so it goes first; then the log's queued lines are
        // written. Both are bounded, so a dead disk cannot hold the process.
        TMultipartHttpDownloader::WaitForStateSaves(10000);
        FlushLog(kEndFlushMs);
        std::fflush(nullptr);
        _exit(code);
    };
    // Like posting a quit message: the loop ends once control returns to it, even when the run ends
    // before the loop has started.
    services.terminateApplication = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
    services.submitDownloaderInfo = [](int isSubmit, const QStringList& f) { SubmitDownloaderInfoFields(isSubmit, f); };
    services.reportLanguageName = [] { return GetReportLanguageName(); };
    return services;
}
