#include "DownloaderForm.h"

#include "DownloadFolder.h"
#include "HostSettings.h"
#include "InstallRunner.h"
#include "ListIntegrity.h"
#include "ListSignatureFetch.h"
#include "ProgressText.h"
#include "RunLock.h"
#include "SlowSteps.h"
#include "common/AppFrame.h"
#include "common/HttpUrl.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "common/Routines.h"
#include "l10n/TLanguage.h"
#include "net/Downloader.h"
#include "platform/HostBus.h"
#include "platform/HostMessages.h"
#include "platform/Tick.h"
#include "platform/Trace.h"
#include "report/ReportValues.h"
#include "trust/PeCheck.h"
#include "trust/Sign.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>
#include <QLocale>
#include <QMetaObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const QString kSysTempText = QStringLiteral(
    "Your system partition doesn\u2019t have enough free space (100MB). Please clean your computer "
    "to make more available space to continue the installation.");

TReportValues VerifiedReport(const TReportIdentity& id, std::uint32_t seconds, const TDownloader& d, const QString& md5)
{
    return VerifiedProductReport(id, seconds, d.RetryCount, d.GetContentLength(), d.ErrorCode, md5);
}

} // namespace


TfrmDownloader::TfrmDownloader(QStringList arguments, TFrontendServices services,
                               std::unique_ptr<IDownloaderView> view, TProgramPolicy policy, QObject* parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_services(std::move(services))
    , m_policy(std::move(policy))
    , m_view(view ? std::move(view) : std::make_unique<THiddenDownloaderView>())
    , m_installs(std::make_unique<TInstallRunner>(m_services.launcher))
    , m_steps(std::make_unique<TSlowSteps>())
{
    m_installs->SetPollInterval(m_services.installPoll);
    if (m_policy.installWaitLimitMs != 0)
        m_installs->SetWaitLimit(m_policy.installWaitLimitMs);
    m_installs->SetWriteLog(m_policy.logSteps);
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
    m_view->ApplyDesign(m_policy.design);
    m_view->OnCancelRequest = [this] { CancelRequested(); };
}

// Installer processes already started keep running; only the waits end with the form. Slow
// steps already asked for (posts, host messages) still run, each within its own bound.
TfrmDownloader::~TfrmDownloader()
{
    m_view->OnCancelRequest = nullptr;
}

bool TfrmDownloader::Idle() const
{
    return m_steps->Idle();
}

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
    if (m_policy.downloadReports)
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

    if (m_policy.hasOptions) {
        ParseCommandLine();
    } else {
        // The second program loads its language before it reads its command line.
        LoadStartupLanguage();
        ParseCommandLine();
    }
    m_view->ApplyRegion();
    if (FShowUI || !m_policy.hasOptions) {
        // Without a show option the tray icon stays as designed: present.
        m_view->SetTrayEnabled(true);
    } else {
        m_view->HideTaskbarEntry();
        m_view->SetTrayEnabled(false);
    }

    if (m_policy.systemDriveCheck && IsDiskSpaceLow(m_services.drives->DriveOf(GetSystemDir()), kSystemDriveMinFree)) {
        FLastError = 3;
        m_ending = true;
        if (FShowUI) {
            // No language is loaded yet, so the text is always the built-in one.
            m_services.boxes->Show(m_view->Widget(), m_view->FormCaption(), kSysTempText, IMessageBoxes::Buttons::Ok);
        }
        Submit(SystemDriveReport(ReportIdentity()));
        // The process ends once the report has been posted.
        m_steps->WhenDone([this] {
            m_runLock.reset();
            m_services.terminateProcess(0);
        });
        return;
    }

    if (m_policy.hasOptions)
        LoadStartupLanguage();

    FStartTick = GetTickCount();
    m_runLock = std::make_unique<TRunLock>(FDownloadDir);
    if (m_runLock->TryAcquire()) {
        BeginRun();
    } else {
        // Another run works in this folder: wait for it without holding the loop.
        WriteLog(QStringLiteral("Another run is using ") + FDownloadDir + QStringLiteral("; waiting for it to end"));
        m_runLockTimer.setInterval(200);
        connect(&m_runLockTimer, &QTimer::timeout, this, [this] {
            if (FCancelled || !m_runLock->TryAcquire())
                return;
            m_runLockTimer.stop();
            WriteLog(QStringLiteral("The other run has ended; going on"));
            FStartTick = GetTickCount();
            BeginRun();
        });
        m_runLockTimer.start();
    }
    QMetaObject::invokeMethod(this, &TfrmDownloader::OnDownloaderTray, Qt::QueuedConnection);
}

void TfrmDownloader::BeginRun()
{
    try {
        // A list that cannot be fetched leaves the run as without "/Config=".
        if (!FUseConfig || !DownloadProductList(FConfigUrl))
            StartNextProduct();
        if (m_policy.productListReport && m_services.postProductListReport)
            m_services.postProductListReport(FProducts);
    } catch (...) {
        // A failure while starting the first download leaves the tray message to follow.
    }
}

void TfrmDownloader::LoadStartupLanguage()
{
    FLanguage = std::make_unique<TLanguage>(QStringLiteral("VKT"));
    try {
        LoadLanguageTexts();
    } catch (...) {
        // The texts keep their defaults.
    }
}

void TfrmDownloader::ParseCommandLine()
{
    if (m_policy.fixpointHandle) {
        QString handleText;
        const bool hasHandle = ParseFixpointCommandLine(m_arguments, FProducts, FFixpointHandle, &handleText);
        Note(QStringLiteral("LastParam: ") + m_arguments.value(m_arguments.size() - 1));
        if (hasHandle)
            Note(QStringLiteral("FFixpointHandle: ") + handleText);
        return;
    }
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
    return ::GetDownloadDir(*m_services.drives, [this] {
        if (m_policy.diskFullBox)
            m_services.boxes->Show(m_view->Widget(), m_view->FormCaption(),
                                   GetText(QStringLiteral("M_DiskIsFull"), QStringLiteral("Insufficient disk space!")),
                                   IMessageBoxes::Buttons::Ok);
        else
            SendStartupDiskReport();
    });
}

QString TfrmDownloader::ListFile() const
{
    if (m_policy.listInProgramFolder)
        return TAppFrame().ExeDir + QStringLiteral("Update/Freeware.ini");
    return FDownloadDir + QStringLiteral("FreeWare.dat");
}

void TfrmDownloader::Note(const QString& line) const
{
    Trace(line);
    if (m_policy.logSteps)
        WriteLog(line);
}

bool TfrmDownloader::IsDiskSpaceLow(const QString& drivePath, std::uint64_t minimum) const
{
    return ::IsDiskSpaceLow(*m_services.drives, drivePath, minimum);
}

void TfrmDownloader::SendStartupDiskReport()
{
    Submit(StartupFolderReport(ReportIdentity()));
}

void TfrmDownloader::Submit(const TReportValues& v)
{
    if (!m_services.submitDownloaderInfo || !m_policy.downloadReports)
        return;
    const QStringList fields{v.gid,          v.download_time, v.download_count, v.download_size, v.error_code,
                             v.success,      v.app,           v.cancel,         v.lang,          v.md5};
    // The post waits for the endpoint (bounded); the GUI thread goes on meanwhile.
    m_steps->Run([submit = m_services.submitDownloaderInfo, isSubmit = FIsSubmit, fields] { submit(isSubmit, fields); });
}

TReportIdentity TfrmDownloader::ReportIdentity() const
{
    return {FGuid, FProduct, FReportLang};
}

std::uint32_t TfrmDownloader::SecondsSinceStart() const
{
    return ReportSeconds(FStartTick, GetTickCount());
}

void TfrmDownloader::LoadLanguageTexts()
{
    QString programDir = TAppFrame().ExeDir;
    if (m_policy.scanLanguageFolderAtStart) {
        LoadHostLanguage();
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::setApplicationDisplayName(m_view->Caption());
        return;
    }
    FLanguage->ScanLanguages(programDir);
    if (FLangName.size() > 1) {
        const qsizetype at = FLangName.indexOf(QLatin1String(".lng"), 0, Qt::CaseInsensitive);
        if (at >= 0)
            FLangName.remove(at, 4);
        FLanguage->LoadLanguage(FLangName);
    }
    LogLanguageFile();
    if (QWidget* form = m_view->Widget())
        FLanguage->Translate(form);
    const QString title = GetText(QStringLiteral("M_Title"), QStringLiteral("Norvik Downloader"));
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setApplicationDisplayName(title);
    m_view->SetCaption(title);
}

// The language the host's settings name, from the "Language" folder beside the program; the
// window is translated from it.
void TfrmDownloader::LoadHostLanguage()
{
    FLanguage->ScanLanguages(TAppFrame().ExeDir + QStringLiteral("Language"));
    QString name;
    m_policy.readHostLanguage(name);
    if (m_policy.logSteps)
        WriteLog(QStringLiteral("Result: ") + name);
    FLanguage->LoadLanguage(name);
    LogLanguageFile();
    if (QWidget* form = m_view->Widget())
        FLanguage->Translate(form);
}

// Which file the texts come from, for a person looking into a run: a trace, and a log line from
// the program that logs its steps (the other one must not make its download folder for it).
void TfrmDownloader::LogLanguageFile() const
{
    const QString file = FLanguage->LoadedFile();
    Note(file.isEmpty() ? QStringLiteral("No language file in ") + FLanguage->LanguageDir()
                        : QStringLiteral("Language file: ") + file);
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
        LoadHostLanguage();
        m_view->SetDownloadingText(ProductText(QStringLiteral("M_Downloading"), QStringLiteral("Downloading:")));
        m_view->SetTrayHint(ProductText(QStringLiteral("M_TipDownLoading"), m_policy.tipDownloading));
    } catch (...) {
    }
}

void TfrmDownloader::CancelRequested()
{
    const auto answer = m_services.boxes->Show(
        m_view->Widget(), m_view->Caption(),
        GetText(QStringLiteral("M_AreSure"), m_policy.areSure),
        IMessageBoxes::Buttons::YesNo);
    if (answer != IMessageBoxes::Answer::Yes || FCancelled)
        return;
    FCancelled = true;
    Trace(QStringLiteral("user Cancel!"));
    if (m_policy.hostRunMessages)
        SendRunEnd(FFinishedInstalls.isEmpty() ? 0 : 1);
    try {
        m_view->SetTrayEnabled(false);
        // Stops the transfer; its state file stays for the next run to resume from.
        FDownloader.reset();
        FListDownloader.reset();
    } catch (...) {
    }
    StartNextTimer.stop();
    m_runLockTimer.stop();
    m_runLock.reset();
    // A message to the host still on its way is delivered before the form goes (the worker
    // finishes what it was asked for).
    m_services.terminateApplication();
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
    ReadCheckedProductEntry(ListFile(), ListKeyHostSettings(m_policy.listInProgramFolder), entry, FIsSubmit,
                            !m_policy.listInProgramFolder);
}

bool TfrmDownloader::DownloadProductList(const QString& url)
{
    QString listUrl = ReadTestUrl(FDownloadDir + QStringLiteral("test.ini"));
    if (listUrl.size() < 2)
        listUrl = url;
    if (const QString problem = HttpUrlProblem(listUrl); !problem.isEmpty()) {
        WriteLog(QStringLiteral("Product list not fetched from \"") + listUrl + QStringLiteral("\": ") + problem
                 + QStringLiteral("; going on with ") + ListFile());
        FUseConfig = false;
        return false;
    }
    if (!FListDownloader)
        FListDownloader = MakeDownloader();
    FListDownloader->OnFinish = [this](bool success, int code, const QString& file) { DownloadFinished(success, code, file); };
    FListDownloader->OnTryProxyFailed = [this](TDownloader& sender) { TryProxyFailed(sender); };
    FListDownloader->PartCount = 2;
    try {
        FListDownloader->Start(ListFile(), listUrl);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Product list not fetched from ") + listUrl + QStringLiteral(": ") + QString::fromLocal8Bit(e.what())
                 + QStringLiteral("; going on with ") + ListFile());
        FUseConfig = false;
        return false;
    }
    return true;
}

// ---- the sequence ------------------------------------------------------------------------------

void TfrmDownloader::StartNextProduct()
{
    if (m_ending || FCancelled)
        return;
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
    m_view->SetTrayHint(ProductText(QStringLiteral("M_TipDownLoading"), m_policy.tipDownloading));

    if (FCurrApp.DownloadUrl.size() < 2) {
        WriteLog(QStringLiteral("Skipped ") + FCurrApp.Name + QStringLiteral(": ") + MissingUrlReason(ListFile(), FProducts[FNextIndex - 1]));
        StartNextProduct();
        return;
    }
    // Only http and https are downloads: any other URL counts as none.
    if (const QString problem = HttpUrlProblem(FCurrApp.DownloadUrl); !problem.isEmpty()) {
        WriteLog(QStringLiteral("Skipped ") + FCurrApp.Name + QStringLiteral(": its download URL \"") + FCurrApp.DownloadUrl
                 + QStringLiteral("\" is refused: ") + problem);
        StartNextProduct();
        return;
    }
    // The name becomes a file name in the download folder; one that could leave it is refused.
    if (SafeFileName(FCurrApp.Name).isEmpty()) {
        Trace(QStringLiteral("Skipped product with an unusable file name: ") + FCurrApp.Name);
        WriteLog(QStringLiteral("Skipped ") + FCurrApp.Name + QStringLiteral(": the name cannot be a file name in the download folder"));
        StartNextProduct();
        return;
    }
    StartNextTimer.start();
}

// Runs from the timer, half a second after the previous product's outcome, so the previous
// session is never freed from inside its own events.
void TfrmDownloader::StartDownload()
{
    if (m_ending || FCancelled)
        return;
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
    std::int64_t contentLength = 0, downloaded = 0;
    if (QFileInfo::exists(stateFile)) {
        const TIniFile state(stateFile);
        contentLength = state.ReadInt64(QStringLiteral("GLOBAL"), QStringLiteral("ContentLength"), 0);
        downloaded = state.ReadInt64(QStringLiteral("GLOBAL"), QStringLiteral("DownloadedSize"), 0);
    }
    if (contentLength > 0 && downloaded > 0 && contentLength == downloaded && QFileInfo::exists(installer)) {
        // A finished download from an earlier run: kept when its digest is the list's, else
        // deleted and fetched again. The digest of a large file takes seconds, off this thread.
        const QString expected = FCurrApp.Md5;
        const QString expectedSha256 = FCurrApp.Sha256;
        // A SHA-256 the list gives must hold too; an empty digest never equals the list's MD5.
        m_steps->Run<QString>([installer, expectedSha256] {
                                  return SameFileSha256(expectedSha256, installer) ? FileDigestHex(installer).toUpper() : QString();
                              },
                              [this, installer, stateFile, expected](QString digest) {
                                  if (m_ending || FCancelled)
                                      return;
                                  if (digest.compare(expected, Qt::CaseInsensitive) != 0) {
                                      Note(QStringLiteral("Start PreDownloaded FCurrAppMD5: ") + expected
                                           + QStringLiteral(" FileMD5: ") + digest);
                                      QFile::remove(stateFile);
                                      QFile::remove(installer);
                                  }
                                  BeginTransfer(installer);
                              });
        return;
    }
    BeginTransfer(installer);
}

void TfrmDownloader::BeginTransfer(const QString& installer)
{
    if (!FDownloader)
        return;
    try {
        FDownloader->Start(installer, FCurrApp.DownloadUrl);
    } catch (const std::exception& e) {
        // A fresh file that cannot be created: the product fails as with an unopenable file.
        Trace(QStringLiteral("Start failed: ") + QString::fromUtf8(e.what()));
        DownloadFinished(false, 5, installer);
    }
}

void TfrmDownloader::DownloadFinished(bool Success, int Code, const QString& FileName)
{
    if (m_ending || FCancelled)
        return;
    FLastError = Code;
    if (Success && Code == 0 && FileName.compare(ListFile(), Qt::CaseInsensitive) == 0) {
        ProductListReady(FileName);
        return;
    }
    if (Success && Code == 0 && !QFileInfo::exists(FileName)) {
        // The file went away between its download and this check: the product fails.
        Trace(QStringLiteral("Download Finished but the file is missing: ") + FileName);
        Success = false;
        Code = FLastError = 5;
    }
    if (!Success || Code != 0)
        DownloadFailed(Code, FileName);
    else
        VerifyDownload(FileName);
}

void TfrmDownloader::ProductListReady(const QString& FileName)
{
    const QString hostSettings = ListKeyHostSettings(m_policy.listInProgramFolder);
    const auto readList = [this, FileName, hostSettings] {
        if (m_ending || FCancelled)
            return;
        if (FProducts.isEmpty())
            LoadCheckedProductNames(FileName, hostSettings, FProducts);
        StartNextProduct();
    };
    // A list that must be signed is read only once its signature has been fetched beside it.
    if (ListKeyConfigured(hostSettings) && FListDownloader) {
        if (!m_listSignature)
            m_listSignature = std::make_unique<TListSignatureFetch>();
        m_listSignature->Start(MakeDownloader(), *FListDownloader, readList);
        return;
    }
    readList();
}

void TfrmDownloader::DownloadFailed(int Code, const QString& FileName)
{
    if (FDownloader)
        Submit(FailedProductReport(ReportIdentity(), SecondsSinceStart(),
                                              FDownloader->RetryCount, FDownloader->GetContentLength(), Code));
    if (Code == 5) {
        Trace(QStringLiteral("CREATE_FILE_FAILD: ") + FileName);
        const TDownloader* session = FileName.compare(ListFile(), Qt::CaseInsensitive) == 0 ? FListDownloader.get() : FDownloader.get();
        const int fileError = session && session->Transfer() ? session->Transfer()->FileError() : 0;
        if (fileError == ENOSPC || fileError == EDQUOT) {
            // No room: the partial file and its state stay for a run with room to resume; the
            // product is not installed and the host hears so.
            m_diskFull = true;
            WriteLog(QStringLiteral("No room left for ") + FileName + QStringLiteral("; it is kept with its state file for the next run"));
            if (session == FDownloader.get())
                SendMsgToTMK(quint16(ProductNumber(FCurrApp.Order)), quint16(ProductNumber(FCurrApp.Group)), false);
        } else {
            SetFileAside(FileName);
        }
    }
    if (Code == 2) {
        NetworkFailure();
        return;
    }
    if (IsLastProductName())
        FAllDownloadsDone = true;
    StartNextProduct();
}

// Every attempt and fall-back failed: the user is told (with "/Show") and the process ends at
// once, once the report has gone. The host is not told.
void TfrmDownloader::NetworkFailure()
{
    Trace(QStringLiteral("************* ERROR_CODE_ReTryProxyFailed SendMessage(-1, 0)"));
    m_ending = true;
    StartNextTimer.stop();
    m_steps->WhenDone([this] {
        if (ShowsBoxes()) {
            m_view->RestoreApp();
            ShowBox(NetErrorText());
        }
        if (m_policy.hostRunMessages) {
            SendRunEnd(0);
            m_view->SetTrayEnabled(false);
        }
        m_steps->WhenDone([this] {
            m_runLock.reset();
            m_services.terminateProcess(0);
        });
    });
}

void TfrmDownloader::VerifyDownload(const QString& FileName)
{
    Trace(QStringLiteral("Download Finished: ") + FCurrApp.Md5);
    Trace(QStringLiteral("Download Finished: ") + FileName);
    const QString expected = FCurrApp.Md5;
    const QString expectedSha256 = FCurrApp.Sha256;
    struct Digest {
        bool same = false;
        QString computed;
    };
    m_steps->Run<Digest>(
        [expected, expectedSha256, FileName] {
            Digest d;
            d.same = SameFileMD5(expected, FileName, d.computed) && SameFileSha256(expectedSha256, FileName);
            return d;
        },
        [this, FileName](Digest d) {
            if (!m_ending && !FCancelled)
                DigestChecked(FileName, d.same, d.computed);
        });
}

void TfrmDownloader::DigestChecked(const QString& FileName, bool same, const QString& computed)
{
    if (!same)
        DigestMismatch(FileName, computed);
    else if (FNextIndex < FProducts.size())
        InstallVerified(FileName);
    else
        InstallLastVerified(FileName);
}

void TfrmDownloader::InstallVerified(const QString& FileName)
{
    if (FDownloader)
        Submit(VerifiedReport(ReportIdentity(), SecondsSinceStart(), *FDownloader, FCurrApp.Md5));
    StartInstall(FileName);
    StartNextProduct();
}

// The last product: the window shows its installation over a marquee bar until the run ends.
void TfrmDownloader::InstallLastVerified(const QString& FileName)
{
    if (m_policy.hideCancelWhenInstalling)
        m_view->HideCancel();
    m_view->SetTrayHint(ProductText(QStringLiteral("M_TipInstalling"), QStringLiteral("Installing")));
    m_view->SetDownloadingText(ProductText(QStringLiteral("M_Installing"), QStringLiteral("Installing:")));
    m_view->ShowInstalling();
    if (FDownloader)
        Submit(VerifiedReport(ReportIdentity(), SecondsSinceStart(), *FDownloader, FCurrApp.Md5));
    StartInstall(FileName);
    FAllDownloadsDone = true;
}

// The digest differs from the list's: the host hears of it, and the file is still installed when
// it is a complete, valid and trusted executable image.
void TfrmDownloader::DigestMismatch(const QString& FileName, const QString& computed)
{
    WriteLog(QStringLiteral("Digest mismatch: ") + FileName + QStringLiteral(" is ") + computed
             + QStringLiteral(", the list says ") + FCurrApp.Md5);
    if (!m_policy.installAnyway) {
        // The file is never installed, whatever its signature.
        FFailedChecks << FCurrApp.Name;
        Trace(QStringLiteral("Check MD5 Failed: ") + FCurrApp.Md5);
        SendMsgToTMK(quint16(ProductNumber(FCurrApp.Order)), quint16(ProductNumber(FCurrApp.Group)), false);
        if (IsLastProductName())
            FAllDownloadsDone = true;
        SetFileAside(FileName);
        StartNextProduct();
        return;
    }
    if (FDownloader)
        Submit(Md5MismatchReport(ReportIdentity(), SecondsSinceStart(), FDownloader->RetryCount,
                                            FDownloader->GetContentLength(), FCurrApp.Md5, computed));
    Trace(QStringLiteral("Check MD5 Failed: ") + FCurrApp.Md5);
    SendMsgToTMK(quint16(ProductNumber(FCurrApp.Order)), quint16(ProductNumber(FCurrApp.Group)), false);
    struct Checks {
        bool trusted = false;
        bool validImage = false;
        std::int64_t size = 0;
    };
    m_steps->Run<Checks>(
        [FileName] {
            Checks c;
            try {
                c.size = GetDirSize(FileName);
            } catch (...) {
                c.size = 0;
            }
            c.trusted = IsFileTrusted(FileName);
            c.validImage = CheckValidPE(FileName) == 1;
            return c;
        },
        [this, FileName](Checks c) {
            if (!m_ending && !FCancelled)
                TrustChecked(FileName, c.trusted, c.validImage, c.size);
        });
}

void TfrmDownloader::TrustChecked(const QString& FileName, bool trusted, bool validImage, std::int64_t size)
{
    Trace(QStringLiteral("MsFileTrust: ") + (trusted ? QStringLiteral("-1") : QStringLiteral("0")));
    if (IsLastProductName())
        FAllDownloadsDone = true;
    const std::int64_t remoteSize = FDownloader ? FDownloader->GetContentLength() : -1;
    if (remoteSize == size && validImage && trusted) {
        StartInstall(FileName);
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
    if (m_policy.hostRunMessages)
        SendMsgToTMK(quint16(ProductNumber(FCurrApp.Order)), quint16(ProductNumber(FCurrApp.Group)), false);
    target->ProxyMode = 2;
    m_policy.readProxySettings(target->ProxyHost, target->ProxyPortText, target->ProxyUser, target->ProxyPassword);
    target->RetryWithProxy();
}

void TfrmDownloader::SetFileAside(const QString& FileName)
{
    // A session records its state once more when it is freed, so the file's session goes
    // first, or a state file would appear again beside the .bak. This may run inside the
    // session's own events: the rest happens on the next turn of the loop.
    QMetaObject::invokeMethod(
        this,
        [this, FileName] {
            if (FDownloader && FDownloader->FileName == FileName)
                FDownloader.reset();
            // The newer file replaces an older one set aside under the same name.
            for (const QString& from : {FileName, FileName + QStringLiteral(".dat")}) {
                const QString to = from + QStringLiteral(".bak");
                if (!QFileInfo::exists(from))
                    continue;
                if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
                    WriteLog(QStringLiteral("Set aside: ") + from + QStringLiteral(" -> ") + to);
                else
                    WriteLog(QStringLiteral("Could not set aside ") + from + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
            }
        },
        Qt::QueuedConnection);
}

void TfrmDownloader::StartInstall(const QString& FileName)
{
    const QString name = FCurrApp.Name;
    FStartedInstalls << name;
    m_installs->StartInstall(FileName, FCurrApp.Params, name, ProductNumber(FCurrApp.Order), ProductNumber(FCurrApp.Group),
                             [this](const TInstallResult& result) { InstallFinished(result); });
}

// An installer that could not be started was not installed: the host hears lParam 0 for it and
// the run's outcome counts it as failed. Its wait has ended all the same.
void TfrmDownloader::InstallFinished(const TInstallResult& result)
{
    if (m_ending)
        return;
    ++m_endedWaits;
    SendMsgToTMK(quint16(result.Order), quint16(result.Group), result.Launched);
    if (result.Launched)
        FFinishedInstalls << result.Name;
    else
        WriteLog(QStringLiteral("Not installed: ") + result.Name + QStringLiteral(": ") + result.LaunchError);
    CheckCompletion();
}

void TfrmDownloader::CheckCompletion()
{
    if (m_ending)
        return;
    if (!CompletionPass() && !m_completionTimer.isActive())
        m_completionTimer.start();
}

// One pass of the completion check; true when nothing is left to wait for.
bool TfrmDownloader::CompletionPass()
{
    if (m_ending)
        return true;
    if (m_endedWaits >= FStartedInstalls.size()) {
        if (FAllDownloadsDone) {
            Note(QStringLiteral("Install and Downlaod Finished!"));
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

// The run's end takes effect once, after every report and host message it asked for has gone.
void TfrmDownloader::EndOfRun()
{
    m_ending = true;
    m_completionTimer.stop();
    StartNextTimer.stop();
    const int finished = int(FFinishedInstalls.size());
    m_outcome = finished >= FProducts.size() ? 2 : (finished > 0 ? 1 : 0);
    WriteLog(QStringLiteral("Run ended: %1 of %2 requested products installed").arg(finished).arg(FProducts.size()));
    // The second program tells its host the outcome: with nothing requested nothing was
    // installed, which is not "everything installed".
    if (m_policy.hostRunMessages && FProducts.isEmpty())
        m_outcome = 0;
    m_steps->WhenDone([this] { FinishRun(); });
}

void TfrmDownloader::FinishRun()
{
    if (m_policy.hostRunMessages && FProducts.isEmpty()) {
        // Nothing was requested, so nothing was installed.
        Note(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 0)"));
        SendRunEnd(0);
    } else if (m_outcome == 2) {
        Note(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 2)"));
        if (m_policy.hostRunMessages)
            SendRunEnd(2);
    } else if (ShowsBoxes() || m_policy.hostRunMessages) {
        const bool corrupt = m_diskFull || !FFailedChecks.isEmpty() || FLastError == 5;
        // A full disk is what the user can mend, so its text wins over the corrupt file's.
        const QString md5Failed = m_diskFull ? GetText(QStringLiteral("M_DiskIsFull"), QStringLiteral("Insufficient disk space!"))
                                             : GetText(QStringLiteral("M_MD5Faild"), QStringLiteral("The downloaded file is corrupt. Please try again later."));
        m_view->HideProgressText();
        m_view->SetTrayHint(ProductText(QStringLiteral("M_TipInstalling"), QStringLiteral("Installing")));
        if (m_outcome == 1) {
            Note(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 1)"));
            if (corrupt && ShowsBoxes())
                ShowBox(md5Failed);
        } else {
            m_view->RestoreApp();
            Note(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 0)"));
            if (ShowsBoxes())
                ShowBox(corrupt ? md5Failed : NetErrorText());
        }
        if (m_policy.hostRunMessages)
            SendRunEnd(m_outcome);
    }
    if (m_outcome != 2) {
        Note(QStringLiteral("************* All Download and Install Finished Application.Terminate"));
        if (m_policy.hostRunMessages)
            m_view->SetTrayEnabled(false);
    }
    // The application ends once the last message has reached the host.
    m_steps->WhenDone([this] {
        m_runEnded = true;
        // The next run may have the folder now.
        m_runLock.reset();
        m_services.terminateApplication();
    });
}

void TfrmDownloader::ShowBox(const QString& text)
{
    m_services.boxes->Show(m_view->Widget(), m_view->FormCaption(), text, IMessageBoxes::Buttons::Ok);
}

// The host window is looked up and the message sent on the worker: a slow or hung host holds
// neither the window nor the downloads, and the messages still reach it in the order asked.
void TfrmDownloader::SendMsgToTMK(quint16 Order, quint16 Group, bool Installed)
{
    if (m_policy.logSteps && FFixpointHandle != 0)
        WriteLog(QStringLiteral("SendMsgToTMK FFixpointHandle: %1").arg(FFixpointHandle));
    Note(QStringLiteral("***************  Order: %1 Group: %2").arg(Order).arg(Group));
    SendHostMessage(ProductWParam(Order, Group), Installed ? 1 : 0);
}

void TfrmDownloader::SendRunEnd(int lParam)
{
    SendHostMessage(0xFFFFFFFFu, lParam);
}

void TfrmDownloader::SendHostMessage(std::uint32_t wParam, std::int32_t lParam)
{
    IHostBus* bus = m_services.hostBus;
    if (!bus)
        return;
    // The window given on the command line, else the host's main window by its class, looked
    // up again for each message.
    m_steps->Run([bus, handle = FFixpointHandle, log = m_policy.logSteps, wParam, lParam] {
        std::uint32_t window = handle;
        if (window == 0) {
            window = bus->FindWindow(QStringLiteral("TForm_TMK6"));
            if (log && wParam != 0xFFFFFFFFu)
                WriteLog(QStringLiteral("SendMsgToTMK TMKHandle: %1").arg(window));
        }
        if (window == 0)
            WriteLog(QStringLiteral("Host message not sent (no host window): wParam %1 lParam %2").arg(wParam).arg(lParam));
        else if (!bus->SendMessage(window, WM_TMK_PRODUCT, wParam, lParam))
            WriteLog(QStringLiteral("Host message not delivered to window %1: wParam %2 lParam %3").arg(window).arg(wParam).arg(lParam));
    });
}

void TfrmDownloader::DownloadProgress(std::int64_t TotalCount, double PercentDone, double CurSpeed, double)
{
    if (!FDownloader)
        return;
    const int position = ProgressPosition(PercentDone);
    m_view->SetProgress(position, 100);
    m_view->SetProgressText(ProgressCaption(position));
    m_view->SetSpeedText(SpeedCaption(TotalCount, FDownloader->GetContentLength(), CurSpeed,
                                      GetText(QStringLiteral("M_Speed"), QStringLiteral("Speed:"))));
}

void TfrmDownloader::OnDownloaderTray()
{
    if (!FShowUI && m_policy.hasOptions)
        return;
    if (!m_policy.tempFolderBalloon) {
        m_view->StartupTrayMessage(m_view->FormCaption(), GetText(QStringLiteral("M_Tips"), m_policy.tips));
        return;
    }
    // Started from where it fetches the host product itself: a balloon about that download.
    const QString own = QCoreApplication::applicationFilePath();
    const QString hostDownload = GetTempDir() + QStringLiteral("TMKDownloader/") + m_policy.programName;
    if (own.compare(hostDownload, Qt::CaseInsensitive) == 0)
        m_view->StartupTrayMessage(QStringLiteral("Downloading Tidemark"),
                                   QStringLiteral("Downloading is in process. Double click the icon to view details."));
    else
        m_view->StartupTrayMessage(m_view->Caption(), GetText(QStringLiteral("M_Tips"), m_policy.tips));
}
