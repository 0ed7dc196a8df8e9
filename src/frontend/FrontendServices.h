#pragma once
// The platform services the front-end uses, gathered so tests can replace each one.
#include "platform/Drives.h"
#include "platform/MessageBoxes.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class IHostBus;
class IInstallerLauncher;
class TDownloader;

struct TFrontendServices {
    IDrives* drives = &SystemDrives();
    IMessageBoxes* boxes = &SystemMessageBoxes();
    // The host product's window; none means no message is ever sent.
    IHostBus* hostBus = nullptr;
    // Starts installers; none means the system's launcher.
    std::shared_ptr<IInstallerLauncher> launcher;
    // Makes one download session; tests shorten its time-outs here.
    std::function<std::unique_ptr<TDownloader>()> makeDownloader;
    // Pause between preparing a product and starting its download, and the installer poll.
    std::chrono::milliseconds startDelay{500};
    std::chrono::milliseconds installPoll{100};
    // How long a run waits for another run to let go of the download folder before it gives up;
    // the same ten minutes FixpointDownloader waits for one installer.
    std::chrono::milliseconds folderWaitLimit{std::chrono::minutes(10)};

    // Ends the process at once, without destructors or further events.
    std::function<void(int code)> terminateProcess;
    // Ends the message loop: the application's normal end.
    std::function<void()> terminateApplication;

    // Sync_Submit_Downloader_Info: FIsSubmit, then gid, download_time, download_count,
    // download_size, error_code, success, app, cancel, lang, md5 (in that order).
    std::function<void(int isSubmit, const QStringList& fields)> submitDownloaderInfo;
    // The report language name.
    std::function<QString()> reportLanguageName;
    // The second program's product list report, asked once at start-up. It is called on a
    // worker of the run's and posts before it returns, so the run's end can wait for it.
    std::function<void(const QStringList& products)> postProductListReport;

    static TFrontendServices System();
};
