#include "DownloaderForm.h"

#include "DownloadFolder.h"
#include "HostSettings.h"
#include "InstallRunner.h"
#include "common/AppFrame.h"
#include "common/IniFile.h"
#include "common/Md5.h"
#include "common/Routines.h"
#include "l10n/TLanguage.h"
#include "net/Downloader.h"
#include "platform/HostBus.h"
#include "platform/HostMessages.h"
#include "platform/Tick.h"
#include "platform/Trace.h"
#include "trust/PeCheck.h"
#include "trust/Sign.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>
#include <QLocale>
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
    , m_installs(std::make_unique<TInstallRunner>(m_services.launcher))
{
    m_installs->SetPollInterval(m_services.installPoll);
    StartNextTimer.setSingleShot(true);
    StartNextTimer.setInterval(m_services.startDelay);
    connect(&StartNextTimer, &QTimer::timeout, this, [this] {
        StartNextTimer.stop();
        StartDownload();
    });
    m_completionTimer.setInterval(50);
    connect(&m_completionTimer, &QTimer::timeout, this, [this] {
        if (CompletionPass())
            m_completionTimer.stop();
    });
}

// Installer processes already started keep running; only the waits end with the form.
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

    FLanguage = std::make_unique<TLanguage>(QStringLiteral("VKT"));
    try {
        LoadLanguageTexts();
    } catch (...) {
        // The texts keep their defaults.
    }

    FStartTick = GetTickCount();
    try {
        if (FUseConfig)
            DownloadProductList(FConfigUrl);
        else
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

void TfrmDownloader::LoadLanguageTexts()
{
    QString programDir = TAppFrame().ExeDir;
    FLanguage->ScanLanguages(programDir);
    if (FLangName.size() > 1) {
        const qsizetype at = FLangName.indexOf(QLatin1String(".lng"), 0, Qt::CaseInsensitive);
        if (at >= 0)
            FLangName.remove(at, 4);
        FLanguage->LoadLanguage(FLangName);
    }
    if (QWidget* form = m_view->Widget())
        FLanguage->Translate(form);
    const QString title = GetText(QStringLiteral("M_Title"), QStringLiteral("Norvik Downloader"));
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setApplicationDisplayName(title);
    m_view->SetCaption(title);
}

void TfrmDownloader::WindowMessage(quint32 msg, quint32, qint32)
{
    if (msg == WM_TMK_LANGUAGE)
        HostLanguageChanged();
}

void TfrmDownloader::HostLanguageChanged()
{
    try {
        if (!FLanguage)
            FLanguage = std::make_unique<TLanguage>(QStringLiteral("VKT"));
        FLanguage->ScanLanguages(TAppFrame().ExeDir + QStringLiteral("Language"));
        QString name;
        ReadHostLanguage(name);
        FLanguage->LoadLanguage(name);
        if (QWidget* form = m_view->Widget())
            FLanguage->Translate(form);
        m_view->SetDownloadingText(ProductText(QStringLiteral("M_Downloading"), QStringLiteral("Downloading:")));
        m_view->SetTrayHint(ProductText(QStringLiteral("M_TipDownLoading"), QStringLiteral("Downloading")));
    } catch (...) {
    }
}

QString TfrmDownloader::GetText(const QString& key, const QString& defaultText) const
{
    return FLanguage ? FLanguage->GetText(key, defaultText) : defaultText;
}

QString TfrmDownloader::ProductText(const QString& key, const QString& defaultText) const
{
    return GetText(key, defaultText) + QLatin1Char(' ') + FCurrApp.Name;
}

QString TfrmDownloader::NetErrorText() const
{
    return GetText(QStringLiteral("M_NetError"), QStringLiteral("Network error, please try again later!"));
}

// The current product also ends the list: a name requested twice counts as last from its first turn.
bool TfrmDownloader::IsLastProductName() const
{
    return !FProducts.isEmpty() && FCurrApp.Name.compare(FProducts.last(), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<TDownloader> TfrmDownloader::MakeDownloader()
{
    return m_services.makeDownloader ? m_services.makeDownloader() : std::make_unique<TDownloader>();
}

// ---- product list ------------------------------------------------------------------------------

void TfrmDownloader::ReadProductEntry(TProductEntry& entry)
{
    ::ReadProductEntry(ListFile(), entry, FIsSubmit);
}

void TfrmDownloader::DownloadProductList(const QString& url)
{
    if (!FListDownloader)
        FListDownloader = MakeDownloader();
    FListDownloader->OnFinish = [this](bool success, int code, const QString& file) { DownloadFinished(success, code, file); };
    FListDownloader->OnTryProxyFailed = [this](TDownloader& sender) { TryProxyFailed(sender); };
    FListDownloader->PartCount = 2;
    QString listUrl = ReadTestUrl(FDownloadDir + QStringLiteral("test.ini"));
    if (listUrl.size() < 2)
        listUrl = url;
    FListDownloader->Start(ListFile(), listUrl);
}

// ---- the sequence ------------------------------------------------------------------------------

void TfrmDownloader::StartNextProduct()
{
    FStartTick = GetTickCount();
    if (FNextIndex >= FProducts.size()) {
        FAllDownloadsDone = true;
        CheckCompletion();
        return;
    }
    FCurrApp = TProductEntry();
    FCurrApp.Name = FProducts[FNextIndex];
    ++FNextIndex;
    m_view->SetDownloadingText(ProductText(QStringLiteral("M_Downloading"), QStringLiteral("Downloading:")));
    m_view->SetCountText(QStringLiteral("(%1/%2)").arg(FNextIndex).arg(FProducts.size()));
    ReadProductEntry(FCurrApp);
    // Again: ShowName may have renamed the product.
    m_view->SetDownloadingText(ProductText(QStringLiteral("M_Downloading"), QStringLiteral("Downloading:")));
    m_view->SetTrayHint(ProductText(QStringLiteral("M_TipDownLoading"), QStringLiteral("Downloading")));

    if (FCurrApp.DownloadUrl.size() < 2) {
        StartNextProduct();
        return;
    }
    // The name becomes a file name in the download folder; one that could leave it is refused.
    if (SafeFileName(FCurrApp.Name).isEmpty()) {
        Trace(QStringLiteral("Skipped product with an unusable file name: ") + FCurrApp.Name);
        StartNextProduct();
        return;
    }
    StartNextTimer.start();
}

void TfrmDownloader::StartDownload()
{
    try {
        FDownloader.reset();
    } catch (...) {
    }
    FDownloader = MakeDownloader();
    FDownloader->ProxyMode = 0;
    FDownloader->OnProgress = [this](std::int64_t total, double percent, double speed, double elapsed) {
        DownloadProgress(total, percent, speed, elapsed);
    };
    FDownloader->OnFinish = [this](bool success, int code, const QString& file) { DownloadFinished(success, code, file); };
    FDownloader->OnTryProxyFailed = [this](TDownloader& sender) { TryProxyFailed(sender); };

    const QString installer = FDownloadDir + FCurrApp.Name + QStringLiteral(".exe");
    const QString stateFile = installer + QStringLiteral(".dat");
    if (QFileInfo::exists(stateFile)) {
        std::int64_t contentLength = 0, downloaded = 0;
        {
            const TIniFile state(stateFile);
            contentLength = state.ReadInt64(QStringLiteral("GLOBAL"), QStringLiteral("ContentLength"), 0);
            downloaded = state.ReadInt64(QStringLiteral("GLOBAL"), QStringLiteral("DownloadedSize"), 0);
        }
        if (contentLength > 0 && downloaded > 0 && contentLength == downloaded && QFileInfo::exists(installer)) {
            const QString digest = FileDigestHex(installer).toUpper();
            if (digest.compare(FCurrApp.Md5, Qt::CaseInsensitive) != 0) {
                Trace(QStringLiteral("Start PreDownloaded FCurrAppMD5: ") + FCurrApp.Md5 + QStringLiteral(" FileMD5: ") + digest);
                QFile::remove(stateFile);
                QFile::remove(installer);
            }
        }
    }

    try {
        FDownloader->Start(installer, FCurrApp.DownloadUrl);
    } catch (const std::exception& e) {
        // A fresh file that cannot be created: the product fails as with an unopenable file.
        Trace(QStringLiteral("Start failed: ") + QString::fromUtf8(e.what()));
        DownloadFinished(false, 5, installer);
    }
}

void TfrmDownloader::SendProductReport(const QString& errorCode, const QString& success, const QString& md5)
{
    if (!FDownloader)
        return;
    const std::uint32_t seconds = (GetTickCount() - FStartTick) / 1000u;
    Sync_Submit_Downloader_Info(FGuid, QString::number(seconds), QString::number(FDownloader->RetryCount),
                                QString::number(FDownloader->GetContentLength()), errorCode, success, FProduct,
                                QStringLiteral("0"), FReportLang, md5);
}

void TfrmDownloader::DownloadFinished(bool Success, int Code, const QString& FileName)
{
    FLastError = Code;
    if (Success && Code == 0 && FileName.compare(ListFile(), Qt::CaseInsensitive) == 0) {
        if (FProducts.isEmpty())
            LoadProductNames(FileName, FProducts);
        StartNextProduct();
        return;
    }
    if (Success && Code == 0 && !QFileInfo::exists(FileName)) {
        // The file went away between its download and this check: the product fails.
        Trace(QStringLiteral("Download Finished but the file is missing: ") + FileName);
        Success = false;
        Code = FLastError = 5;
    }

    if (!Success || Code != 0) {
        SendProductReport(QString::number(Code), QStringLiteral("0"), QStringLiteral("-"));
        if (Code == 5) {
            Trace(QStringLiteral("CREATE_FILE_FAILD: ") + FileName);
            SetFileAside(FileName);
        }
        if (Code == 2) {
            Trace(QStringLiteral("************* ERROR_CODE_ReTryProxyFailed SendMessage(-1, 0)"));
            if (FShowUI) {
                m_view->RestoreApp();
                ShowBox(NetErrorText());
            }
            m_services.terminateProcess(0);
            return;
        }
        if (IsLastProductName())
            FAllDownloadsDone = true;
        StartNextProduct();
        return;
    }

    Trace(QStringLiteral("Download Finished: ") + FCurrApp.Md5);
    Trace(QStringLiteral("Download Finished: ") + FileName);
    QString computed;
    const bool same = SameFileMD5(FCurrApp.Md5, FileName, computed);
    const int order = ProductNumber(FCurrApp.Order);
    const int group = ProductNumber(FCurrApp.Group);
    const QString errorCode = QString::number(FDownloader ? FDownloader->ErrorCode : 0);

    if (same && FNextIndex < FProducts.size()) {
        SendProductReport(errorCode, QStringLiteral("1"), FCurrApp.Md5);
        StartInstall(FileName, FCurrApp.Params, FCurrApp.Name, order, group);
        StartNextProduct();
        return;
    }
    if (same) {
        m_view->SetTrayHint(ProductText(QStringLiteral("M_TipInstalling"), QStringLiteral("Installing")));
        m_view->SetDownloadingText(ProductText(QStringLiteral("M_Installing"), QStringLiteral("Installing:")));
        m_view->ShowInstalling();
        SendProductReport(errorCode, QStringLiteral("1"), FCurrApp.Md5);
        StartInstall(FileName, FCurrApp.Params, FCurrApp.Name, order, group);
        FAllDownloadsDone = true;
        return;
    }

    std::int64_t size = 0;
    try {
        size = GetDirSize(FileName);
    } catch (...) {
        size = 0;
    }
    SendProductReport(QStringLiteral("4"), QStringLiteral("0"), FCurrApp.Md5 + QLatin1Char('-') + computed);
    Trace(QStringLiteral("Check MD5 Failed: ") + FCurrApp.Md5);
    SendMsgToTMK(quint16(order), quint16(group), false);
    const bool trusted = IsFileTrusted(FileName);
    Trace(QStringLiteral("MsFileTrust: ") + (trusted ? QStringLiteral("-1") : QStringLiteral("0")));
    if (IsLastProductName())
        FAllDownloadsDone = true;
    const std::int64_t remoteSize = FDownloader ? FDownloader->GetContentLength() : -1;
    if (remoteSize == size && CheckValidPE(FileName) == 1 && trusted) {
        StartInstall(FileName, FCurrApp.Params, FCurrApp.Name, order, group);
    } else {
        FFailedChecks << FCurrApp.Name;
        SetFileAside(FileName);
    }
    StartNextProduct();
}

bool SameFileMD5(const QString& Expected, const QString& FileName, QString& Computed)
{
    Computed = FileDigestHex(FileName);
    Trace(QStringLiteral("MD5F: ") + Computed);
    Computed = Computed.toUpper();
    return Expected.toUpper() == Computed;
}

void TfrmDownloader::TryProxyFailed(TDownloader& Sender)
{
    TDownloader* target = FDownloader ? FDownloader.get() : FListDownloader.get();
    if (!target)
        return;
    target->ProxyMode = 2;
    ReadProxySettings(target->ProxyHost, target->ProxyPortText, target->ProxyUser, target->ProxyPassword);
    target->RetryWithProxy();
}

void TfrmDownloader::SetFileAside(const QString& FileName)
{
    // A rename onto an existing name fails and leaves the file where it was.
    for (const QString& from : {FileName, FileName + QStringLiteral(".dat")}) {
        const QString to = from + QStringLiteral(".bak");
        if (QFileInfo::exists(from) && !QFileInfo::exists(to))
            QFile::rename(from, to);
    }
}

void TfrmDownloader::StartInstall(const QString& FileName, const QString& Params, const QString& Name, int Order, int Group)
{
    FStartedInstalls << Name;
    m_installs->StartInstall(FileName, Params, Name, Order, Group,
                             [this](const QString& file, const QString& params, const QString& name, int order, int group) {
                                 InstallFinished(file, params, name, order, group);
                             });
}

void TfrmDownloader::InstallFinished(const QString& FileName, const QString& Params, const QString& Name, int Order, int Group)
{
    SendMsgToTMK(quint16(Order), quint16(Group), true);
    FFinishedInstalls << Name;
    CheckCompletion();
}

void TfrmDownloader::CheckCompletion()
{
    if (m_runEnded)
        return;
    if (!CompletionPass() && !m_completionTimer.isActive())
        m_completionTimer.start();
}

// One pass of the completion check; true when nothing is left to wait for.
bool TfrmDownloader::CompletionPass()
{
    if (m_runEnded)
        return true;
    if (FFinishedInstalls.size() >= FStartedInstalls.size()) {
        if (FAllDownloadsDone) {
            Trace(QStringLiteral("Install and Downlaod Finished!"));
            EndOfRun();
            return true;
        }
        if (FCancelled) {
            Trace(QStringLiteral("user Cancel!"));
            return true;
        }
    }
    return false;
}

void TfrmDownloader::EndOfRun()
{
    m_runEnded = true;
    m_completionTimer.stop();
    const int finished = int(FFinishedInstalls.size());
    m_outcome = finished >= FProducts.size() ? 2 : (finished > 0 ? 1 : 0);
    if (m_outcome == 2) {
        Trace(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 2)"));
        m_services.terminateApplication();
        return;
    }
    if (FShowUI) {
        const bool corrupt = !FFailedChecks.isEmpty() || FLastError == 5;
        const QString md5Failed = GetText(QStringLiteral("M_MD5Faild"), QStringLiteral("The downloaded file is corrupt. Please try again later."));
        m_view->HideProgressText();
        m_view->SetTrayHint(ProductText(QStringLiteral("M_TipInstalling"), QStringLiteral("Installing")));
        if (m_outcome == 1) {
            Trace(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 1)"));
            if (corrupt)
                ShowBox(md5Failed);
        } else {
            m_view->RestoreApp();
            Trace(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 0)"));
            ShowBox(corrupt ? md5Failed : NetErrorText());
        }
    }
    Trace(QStringLiteral("************* All Download and Install Finished Application.Terminate"));
    m_services.terminateApplication();
}

void TfrmDownloader::ShowBox(const QString& text)
{
    m_services.boxes->Show(m_view->Widget(), m_view->Caption(), text, IMessageBoxes::Buttons::Ok);
}

void TfrmDownloader::SendMsgToTMK(quint16 Order, quint16 Group, bool Installed)
{
    IHostBus* bus = m_services.hostBus;
    const std::uint32_t window = bus ? bus->FindWindow(QStringLiteral("TForm_TMK6")) : 0;
    Trace(QStringLiteral("***************  Order: %1 Group: %2").arg(Order).arg(Group));
    if (window != 0)
        bus->SendMessage(window, WM_TMK_PRODUCT, ProductWParam(Order, Group), Installed ? 1 : 0);
}

void TfrmDownloader::DownloadProgress(std::int64_t TotalCount, double PercentDone, double CurSpeed, double)
{
    if (!FDownloader)
        return;
    int position = int(PercentDone);
    if (position <= 0)
        position = 0;
    m_view->SetProgress(position, 100);
    m_view->SetProgressText(QString::number(position) + QLatin1Char('%'));
    const QLocale locale = QLocale::system();
    auto mb = [&](double bytes) { return locale.toString(bytes / 1024.0 / 1024.0, 'f', 2); };
    m_view->SetSpeedText(QStringLiteral(" %1 MB of %2 MB ").arg(mb(double(TotalCount)), mb(double(FDownloader->GetContentLength())))
                         + GetText(QStringLiteral("M_Speed"), QStringLiteral("Speed:"))
                         + QStringLiteral(" %1 KB/S").arg(locale.toString(CurSpeed / 8.0, 'f', 2)));
}

void TfrmDownloader::OnDownloaderTray()
{
    if (FShowUI)
        m_view->StartupTrayMessage(m_view->Caption(),
                                   GetText(QStringLiteral("M_Tips"),
                                           QStringLiteral("Downloading is in process. Double click the icon to view details.")));
}
