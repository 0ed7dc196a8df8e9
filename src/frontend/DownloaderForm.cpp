#include "DownloaderForm.h"

#include "DownloadFolder.h"
#include "common/Routines.h"
#include "platform/Tick.h"
#include "platform/Trace.h"

#include <QMetaObject>

namespace {

const QString kSysTempText = QStringLiteral(
    "Your system partition doesn\u2019t have enough free space (100MB). Please clean your computer "
    "to make more available space to continue the installation.");

} // namespace

TfrmDownloader::TfrmDownloader(QStringList arguments, TFrontendServices services,
                               std::unique_ptr<IDownloaderView> view, QObject* parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_services(std::move(services))
    , m_view(view ? std::move(view) : std::make_unique<THiddenDownloaderView>())
{
}

TfrmDownloader::~TfrmDownloader() = default;

void TfrmDownloader::FormCreate()
{
    if (m_arguments.isEmpty()) {
        m_services.terminateProcess(0);
        return;
    }
    FProduct = QStringLiteral("norvik");
    try {
        FGuid.clear();
        NewGuidString(FGuid);
    } catch (...) {
        FGuid = QStringLiteral("GUID_Create_Failed");
    }
    FReportLang = m_services.reportLanguageName ? m_services.reportLanguageName() : QStringLiteral("English");
    FIsSubmit = 1;
    FShowUI = FUseConfig = FCancelled = FAllDownloadsDone = false;
    FLastError = 0;

    // Before the command line is read: the report it may send carries app "norvik".
    FDownloadDir = GetDownloadDir();

    m_view->SetProgress(0, 100);
    m_view->SetProgressText(QString());
    m_view->SetSpeedText(QString());

    FNextIndex = 0;
    FProducts.clear();
    FStartedInstalls.clear();
    FFinishedInstalls.clear();
    FFailedChecks.clear();

    ParseCommandLine();
    m_view->ApplyRegion();
    if (FShowUI) {
        m_view->SetTrayEnabled(true);
    } else {
        m_view->HideTaskbarEntry();
        m_view->SetTrayEnabled(false);
    }

    if (IsDiskSpaceLow(m_services.drives->DriveOf(GetSystemDir()), kSystemDriveMinFree)) {
        FLastError = 3;
        if (FShowUI) {
            // No language is loaded yet, so the text is always the built-in one.
            m_services.boxes->Show(m_view->Widget(), m_view->Caption(), kSysTempText, IMessageBoxes::Buttons::Ok);
        }
        SendStartupDiskReport();
        m_services.terminateProcess(0);
        return;
    }

    FStartTick = GetTickCount();
    try {
        StartNextProduct();
    } catch (...) {
        // A failure while starting the first download leaves the tray message to follow.
    }
    QMetaObject::invokeMethod(this, &TfrmDownloader::OnDownloaderTray, Qt::QueuedConnection);
}

void TfrmDownloader::ParseCommandLine()
{
    TCommandLine options;
    options.FShowUI = FShowUI;
    options.FUseConfig = FUseConfig;
    options.FConfigUrl = FConfigUrl;
    options.FLangName = FLangName;
    options.FProduct = FProduct;
    options.FProducts = FProducts;
    ::ParseCommandLine(m_arguments, options);
    FShowUI = options.FShowUI;
    FUseConfig = options.FUseConfig;
    FConfigUrl = options.FConfigUrl;
    FLangName = options.FLangName;
    FProduct = options.FProduct;
    FProducts = options.FProducts;
}

QString TfrmDownloader::GetDownloadDir()
{
    return ::GetDownloadDir(*m_services.drives, [this] { SendStartupDiskReport(); });
}

bool TfrmDownloader::IsDiskSpaceLow(const QString& drivePath, std::uint64_t minimum) const
{
    return ::IsDiskSpaceLow(*m_services.drives, drivePath, minimum);
}

void TfrmDownloader::SendStartupDiskReport()
{
    const QString zero = QStringLiteral("0");
    Sync_Submit_Downloader_Info(FGuid, zero, zero, zero, QStringLiteral("3"), zero, FProduct, zero,
                                FReportLang, QString());
}

void TfrmDownloader::Sync_Submit_Downloader_Info(const QString& gid, const QString& download_time,
                                                 const QString& download_count, const QString& download_size,
                                                 const QString& error_code, const QString& success,
                                                 const QString& app, const QString& cancel,
                                                 const QString& lang, const QString& md5)
{
    if (m_services.submitDownloaderInfo)
        m_services.submitDownloaderInfo(FIsSubmit, {gid, download_time, download_count, download_size,
                                                    error_code, success, app, cancel, lang, md5});
}

void TfrmDownloader::StartNextProduct()
{
    // The product sequence is not in yet: the run ends here.
    FAllDownloadsDone = true;
    if (m_services.terminateApplication)
        m_services.terminateApplication();
}

void TfrmDownloader::OnDownloaderTray()
{
    if (FShowUI)
        m_view->MinimizeToTray();
}
