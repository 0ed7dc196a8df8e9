#include "DownloaderForm.h"

#include "DownloadFolder.h"
#include "GuardedStep.h"
#include "HostSettings.h"
#include "ListIntegrity.h"
#include "ProgressText.h"
#include "RunEffects.h"
#include "RunLock.h"
#include "common/AppFrame.h"
#include "common/HttpUrl.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/Routines.h"
#include "l10n/TLanguage.h"
#include "net/Downloader.h"
#include "net/TransferState.h"
#include "platform/HostMessages.h"
#include "platform/Tick.h"
#include "platform/Trace.h"
#include "report/ReportValues.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QLocale>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// How long the end of a run waits for the downloads' last state saves.
constexpr std::chrono::milliseconds kEndStateSaveWait{10000};

const QString kSysTempText = QStringLiteral(
    "Your system partition doesn\u2019t have enough free space (100MB). Please clean your computer "
    "to make more available space to continue the installation.");

TReportValues VerifiedReport(const TReportIdentity& id, std::uint32_t seconds, const TDownloader& d, const QString& md5)
{
    return VerifiedProductReport(id, seconds, d.RetryCount, d.GetContentLength(), d.ErrorCode, md5);
}

} // namespace


namespace {

std::shared_ptr<const IProgramPolicy> OrNorvik(std::shared_ptr<const IProgramPolicy> policy)
{
    return policy ? std::move(policy) : std::make_shared<NorvikPolicy>();
}

} // namespace

TfrmDownloader::TfrmDownloader(QStringList arguments, TFrontendServices services, std::unique_ptr<IDownloaderView> view,
                               std::shared_ptr<const IProgramPolicy> policy, QObject* parent)
    : TfrmDownloader(OrNorvik(policy)->ParseCommandLine(arguments), std::move(services), std::move(view), OrNorvik(policy), parent)
{
}

TfrmDownloader::TfrmDownloader(TCommandLine options, TFrontendServices services, std::unique_ptr<IDownloaderView> view,
                               std::shared_ptr<const IProgramPolicy> policy, QObject* parent)
    : QObject(parent)
    , m_policy(OrNorvik(std::move(policy)))
    , m_options(std::move(options))
    , m_services(std::move(services))
    , m_view(view ? std::move(view) : std::make_unique<THiddenDownloaderView>())
    , m_effects(std::make_unique<TRunEffects>(m_services, TRunEffectsSetup::From(*m_policy)))
{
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
    m_runLockTimer.setInterval(200);
    connect(&m_runLockTimer, &QTimer::timeout, this, [this] { WaitForFolder(); });
    m_view->ApplyDesign(m_policy->Texts().design);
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
    return m_effects->Idle();
}

void TfrmDownloader::Enter(TRunState next)
{
    if (next == m_state)
        return;
    if (!RunStateMayFollow(m_state, next)) {
        Trace(QStringLiteral("Run state: %1 cannot follow %2; staying").arg(RunStateName(next), RunStateName(m_state)));
        return;
    }
    Trace(QStringLiteral("Run state: %1 -> %2").arg(RunStateName(m_state), RunStateName(next)));
    m_state = next;
}

void TfrmDownloader::FormCreate()
{
    // A run of its own: the log takes lines until every run of the process has ended.
    BeginLogRun();
    if (m_options.FArguments.isEmpty()) {
        m_services.terminateProcess(0);
        return;
    }
    FProduct = QStringLiteral("norvik");
    FGuid = GuardedValue(QStringLiteral("Run identifier"), QStringLiteral("GUID_Create_Failed"), [] {
        QString guid;
        NewGuidString(guid);
        return guid;
    });
    // Only download reports carry it.
    if (m_policy->SendsDownloadReports())
        FReportLang = m_services.reportLanguageName ? m_services.reportLanguageName() : QStringLiteral("English");
    FIsSubmit = 1;
    FShowUI = FUseConfig = FCancelled = FAllDownloadsDone = false;
    FLastError = 0;

    // Before the command line is read: the report it may send carries app "norvik".
    FDownloadDir = GetDownloadDir();
    m_list = m_policy->ListSource(FDownloadDir);
    m_listRules = {m_list.keySettings, m_policy->Texts().programName, QFileInfo(m_list.file).fileName(),
                   FDownloadDir + QStringLiteral("ListSerials.ini"), QDateTime()};

    m_view->SetProgress(0, 100);
    m_view->SetProgressText(QString());
    m_view->SetSpeedText(QString());

    FNextIndex = 0;
    FProducts.clear();
    FStartedInstalls.clear();
    FFinishedInstalls.clear();
    FFailedChecks.clear();

    for (const TStartStep step : m_policy->StartSteps()) {
        if (!TakeStartStep(step))
            return;
    }

    FStartTick = GetTickCount();
    m_runLock = std::make_unique<TRunLock>(FDownloadDir);
    if (m_runLock->TryAcquire()) {
        BeginRun();
    } else {
        // Another run works in this folder: wait for it without holding the loop, and not for ever.
        const qint64 holder = m_runLock->HolderPid();
        WriteLog(QStringLiteral("Another run is using %2 (%1); waiting for it to end, at most %3 s")
                     .arg(holder > 0 ? QStringLiteral("pid %1").arg(holder) : QStringLiteral("pid unknown"), FDownloadDir)
                     .arg(m_services.folderWaitLimit.count() / 1000.0));
        Enter(TRunState::WaitingForFolder);
        m_folderWait.start();
        m_runLockTimer.start();
    }
    QMetaObject::invokeMethod(this, &TfrmDownloader::OnDownloaderTray, Qt::QueuedConnection);
}

// One start-up step; false when the run has ended in it.
bool TfrmDownloader::TakeStartStep(TStartStep step)
{
    switch (step) {
    case TStartStep::ReadCommandLine:
        ParseCommandLine();
        return true;
    case TStartStep::LoadNamedLanguage:
    case TStartStep::LoadHostLanguage:
        FLanguage = std::make_unique<TLanguage>(QStringLiteral("VKT"));
        // On a failure the texts keep their defaults.
        GuardedStep(QStringLiteral("Loading the language"), [this, step] {
            if (step == TStartStep::LoadHostLanguage)
                LoadStartupHostLanguage();
            else
                LoadNamedLanguage();
        });
        return true;
    case TStartStep::ShowOrHide:
        m_view->ApplyRegion();
        if (m_policy->ShowsWindow(m_options)) {
            m_view->SetTrayEnabled(true);
        } else {
            m_view->HideTaskbarEntry();
            m_view->SetTrayEnabled(false);
        }
        return true;
    case TStartStep::CheckSystemDrive:
        if (!IsDiskSpaceLow(m_services.drives->DriveOf(GetSystemDir()), kSystemDriveMinFree))
            return true;
        FLastError = 3;
        WriteLog(QStringLiteral("The system drive has less than 100 MB free: nothing is fetched"));
        if (FShowUI) {
            // No language is loaded yet, so the text is always the built-in one.
            m_services.boxes->Show(m_view->Widget(), m_view->FormCaption(), kSysTempText, IMessageBoxes::Buttons::Ok);
        }
        Submit(SystemDriveReport(ReportIdentity()));
        // The run ends once the report has been posted.
        EndRun(TRunEnd::SystemDriveLow);
        return false;
    }
    return true;
}

void TfrmDownloader::WaitForFolder()
{
    if (!Takes(TRunEvent::FolderFree)) {
        m_runLockTimer.stop();
        return;
    }
    if (m_runLock->TryAcquire()) {
        m_runLockTimer.stop();
        WriteLog(QStringLiteral("The other run has ended; going on"));
        FStartTick = GetTickCount();
        BeginRun();
        return;
    }
    if (m_folderWait.hasExpired(m_services.folderWaitLimit.count())) {
        m_runLockTimer.stop();
        const qint64 holder = m_runLock->HolderPid();
        WriteLog(QStringLiteral("Gave up waiting for the download folder %1 after %2 s: %3 still holds it")
                     .arg(FDownloadDir)
                     .arg(m_services.folderWaitLimit.count() / 1000.0)
                     .arg(holder > 0 ? QStringLiteral("pid %1").arg(holder) : QStringLiteral("another run")));
        LogUnfetchedProducts();
        EndRun(TRunEnd::FolderBusy);
    }
}

void TfrmDownloader::BeginRun()
{
    // A failure while starting the first download leaves the tray message to follow.
    GuardedStep(QStringLiteral("Starting the run"), [this] {
        // Asked first: the ending waits for it, even when no product is requested.
        m_effects->ReportProductList(FProducts);
        if (FUseConfig)
            Enter(TRunState::FetchingList);
        if (FUseConfig && DownloadProductList(FConfigUrl))
            return;
        // A list that cannot be fetched leaves the run as without "/Config=".
        ReadListFile();
        StartNextProduct();
    });
}

// The command line was read when the form was made; this takes its values, in the step where
// each program reads it.
void TfrmDownloader::ParseCommandLine()
{
    FProducts = m_options.FProducts;
    FFixpointHandle = m_options.FFixpointHandle;
    m_effects->SetHostWindow(FFixpointHandle);
    Note(QStringLiteral("LastParam: ") + m_options.FArguments.value(m_options.FArguments.size() - 1));
    if (m_options.FHasHandle)
        Note(QStringLiteral("FFixpointHandle: ") + m_options.FHandleText);
    FShowUI = m_options.FShowUI;
    FUseConfig = m_options.FUseConfig;
    FConfigUrl = m_options.FConfigUrl;
    FLangName = m_options.FLangName;
    FProduct = m_options.FProduct;
}

QString TfrmDownloader::GetDownloadDir()
{
    return ::GetDownloadDir(*m_services.drives, [this] {
        if (m_policy->ShowsDiskFullBox())
            m_services.boxes->Show(m_view->Widget(), m_view->FormCaption(),
                                   GetText(QStringLiteral("M_DiskIsFull"), QStringLiteral("Insufficient disk space!")),
                                   IMessageBoxes::Buttons::Ok);
        else
            SendStartupDiskReport();
    });
}

QString TfrmDownloader::ListFile() const
{
    return m_list.file;
}

void TfrmDownloader::Note(const QString& line) const
{
    m_effects->Note(line);
}

bool TfrmDownloader::IsDiskSpaceLow(const QString& drivePath, std::uint64_t minimum) const
{
    return ::IsDiskSpaceLow(*m_services.drives, drivePath, minimum);
}

void TfrmDownloader::SendStartupDiskReport()
{
    Submit(StartupFolderReport(ReportIdentity()));
}

void TfrmDownloader::Submit(const TReportValues& values)
{
    m_effects->Report(FIsSubmit, values);
}

TReportIdentity TfrmDownloader::ReportIdentity() const
{
    return {FGuid, FProduct, FReportLang};
}

std::uint32_t TfrmDownloader::SecondsSinceStart() const
{
    return ReportSeconds(FStartTick, GetTickCount());
}

void TfrmDownloader::LoadStartupHostLanguage()
{
    LoadHostLanguage();
}

void TfrmDownloader::LoadNamedLanguage()
{
    FLanguage->ScanLanguages(TAppFrame().ExeDir);
    if (FLangName.size() > 1) {
        const qsizetype at = FLangName.indexOf(QLatin1String(".lng"), 0, Qt::CaseInsensitive);
        if (at >= 0)
            FLangName.remove(at, 4);
        FLanguage->LoadLanguage(FLangName);
    }
    LogLanguageFile();
    if (QWidget* form = m_view->Widget())
        FLanguage->Translate(form);
    // The application's title is the caption strip's text. It is not Qt's display name: Qt
    // would add that to the window manager's title, which is the form's caption alone.
    const QString title = GetText(QStringLiteral("M_Title"), QStringLiteral("Norvik Downloader"));
    m_view->SetCaption(title);
}

// The language the host's settings name, from the "Language" folder beside the program; the
// window is translated from it.
void TfrmDownloader::LoadHostLanguage()
{
    FLanguage->ScanLanguages(TAppFrame().ExeDir + QStringLiteral("Language"));
    const QString name = m_policy->ReadHostLanguage();
    m_effects->Note(QStringLiteral("Result: ") + name);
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
    GuardedStep(QStringLiteral("Loading the host's language"), [this] {
        if (!FLanguage)
            FLanguage = std::make_unique<TLanguage>(QStringLiteral("VKT"));
        LoadHostLanguage();
        m_view->SetDownloadingText(ProductText(QStringLiteral("M_Downloading"), QStringLiteral("Downloading:")));
        m_view->SetTrayHint(ProductText(QStringLiteral("M_TipDownLoading"), m_policy->Texts().tipDownloading));
    });
}

void TfrmDownloader::CancelRequested()
{
    const auto answer = m_services.boxes->Show(
        m_view->Widget(), m_view->Caption(),
        GetText(QStringLiteral("M_AreSure"), m_policy->Texts().areSure),
        IMessageBoxes::Buttons::YesNo);
    if (answer != IMessageBoxes::Answer::Yes || FCancelled || !Takes(TRunEvent::CancelConfirmed))
        return;
    FCancelled = true;
    EndRun(TRunEnd::Cancelled);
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
    return m_effects->NewDownload();
}

// ---- product list ------------------------------------------------------------------------------

void TfrmDownloader::ReadProductEntry(TProductEntry& entry)
{
    m_listFile.ReadEntry(entry, FIsSubmit, m_list.extendedKeys);
}

void TfrmDownloader::ReadListFile()
{
    m_listFile = TProductListFile::Read(m_list.file, m_listRules);
    if (m_listFile.Exists() && !m_listFile.Usable())
        WriteLog(QStringLiteral("Product list refused: ") + m_list.file + QStringLiteral(": ") + m_listFile.Refusal());
    else
        m_listFile.RecordSerial(m_listRules);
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
        m_listNotFetched = true;
        return false;
    }
    if (!m_listFetch)
        m_listFetch = std::make_unique<TProductListFetch>([this] { return MakeDownloader(); }, ListFile(), m_listRules);
    m_listFetch->Start(
        listUrl, [this](TDownloader& session) { RetryThroughConfiguredProxy(session); },
        [this, listUrl](const TProductListFetch::TResult& result) {
            if (!Takes(TRunEvent::DownloadEnded))
                return;
            if (result.end == TProductListFetch::TEnd::Accepted) {
                ListFetched(result);
                return;
            }
            m_listNotFetched = true;
            FLastError = result.code;
            if (result.end == TProductListFetch::TEnd::GaveUp) {
                WriteLog(QStringLiteral("Gave up downloading the product list from ") + listUrl
                         + QStringLiteral(" after every attempt; ") + ListFile()
                         + QStringLiteral(" stays as it was and no product is fetched"));
                EndRun(TRunEnd::GivenUp);
                return;
            }
            WriteLog(QStringLiteral("Product list from ") + listUrl
                     + (result.end == TProductListFetch::TEnd::Refused ? QStringLiteral(" refused: ")
                                                                       : QStringLiteral(" not fetched: "))
                     + result.reason + QStringLiteral("; going on with ") + ListFile() + QStringLiteral(" as it was"));
            ReadListFile();
            StartNextProduct();
        });
    return true;
}

void TfrmDownloader::ListFetched(const TProductListFetch::TResult& result)
{
    m_listFile = result.list;
    m_listFile.RecordSerial(m_listRules);
    Note(QStringLiteral("Product list fetched: ") + ListFile());
    if (FProducts.isEmpty()) {
        FProducts = m_listFile.ProductNames();
        m_namesFromList = true;
    }
    StartNextProduct();
}

qsizetype TfrmDownloader::RequestedCount() const
{
    if (!m_namesFromList)
        return FProducts.size();
    // [Option] holds the list's settings; it is skipped like an entry without a URL, not counted.
    return std::count_if(FProducts.cbegin(), FProducts.cend(), [](const QString& name) {
        return name.compare(QLatin1String("Option"), Qt::CaseInsensitive) != 0;
    });
}

// ---- the sequence ------------------------------------------------------------------------------

void TfrmDownloader::StartNextProduct()
{
    if (!Takes(TRunEvent::NextProduct))
        return;
    FStartTick = GetTickCount();
    if (FNextIndex >= FProducts.size()) {
        FAllDownloadsDone = true;
        Enter(TRunState::WaitingForInstallers);
        CheckCompletion();
        return;
    }
    Enter(TRunState::Downloading);
    FCurrApp = TProductEntry();
    FCurrApp.Name = FProducts[FNextIndex];
    ++FNextIndex;
    m_view->SetDownloadingText(ProductText(QStringLiteral("M_Downloading"), QStringLiteral("Downloading:")));
    m_view->SetCountText(QStringLiteral("(%1/%2)").arg(FNextIndex).arg(FProducts.size()));
    ReadProductEntry(FCurrApp);
    // Again: ShowName may have renamed the product.
    m_view->SetDownloadingText(ProductText(QStringLiteral("M_Downloading"), QStringLiteral("Downloading:")));
    m_view->SetTrayHint(ProductText(QStringLiteral("M_TipDownLoading"), m_policy->Texts().tipDownloading));

    if (const QString reason = SkipReason(FCurrApp, FProducts[FNextIndex - 1]); !reason.isEmpty()) {
        WriteLog(QStringLiteral("Skipped ") + FCurrApp.Name + QStringLiteral(": ") + reason);
        StartNextProduct();
        return;
    }
    StartNextTimer.start();
}

QString TfrmDownloader::SkipReason(const TProductEntry& entry, const QString& requested) const
{
    if (entry.DownloadUrl.size() < 2)
        return m_listFile.MissingUrlReason(requested);
    // Only http and https are downloads: any other URL counts as none.
    if (const QString problem = HttpUrlProblem(entry.DownloadUrl); !problem.isEmpty())
        return QStringLiteral("its download URL \"") + entry.DownloadUrl + QStringLiteral("\" is refused: ") + problem;
    // The name becomes a file name in the download folder; one that could leave it is refused.
    if (SafeFileName(entry.Name).isEmpty())
        return QStringLiteral("the name cannot be a file name in the download folder");
    return QString();
}

// A run that never held the download folder fetched none of its products. The host hears
// nothing of them: which products they are (their Group and Order) is in a list this run never
// read, as another run was using it.
void TfrmDownloader::LogUnfetchedProducts() const
{
    if (!FProducts.isEmpty())
        WriteLog(QStringLiteral("Not fetched, as the download folder stayed busy: ")
                 + FProducts.join(QStringLiteral(", ")));
}

// Runs from the timer, half a second after the previous product's outcome, so the previous
// session is never freed from inside its own events.
void TfrmDownloader::StartDownload()
{
    if (!Takes(TRunEvent::NextProduct))
        return;
    GuardedStep(QStringLiteral("Freeing the previous download session"), [this] { FDownloader.reset(); });
    FDownloader = MakeDownloader();
    FDownloader->ProxyMode = 0;
    FDownloader->OnProgress = [this](std::int64_t total, double percent, double speed, double elapsed) {
        DownloadProgress(total, percent, speed, elapsed);
    };
    FDownloader->OnFinish = [this](bool success, int code, const QString& file) { DownloadFinished(success, code, file); };
    FDownloader->OnTryProxyFailed = [this](TDownloader& sender) { TryProxyFailed(sender); };

    const QString installer = FDownloadDir + FCurrApp.Name + QStringLiteral(".exe");
    const QString stateFile = TTransferStateFile::PathFor(installer);
    if (TTransferStateFile(stateFile).RecordsFinished() && QFileInfo::exists(installer)) {
        // A finished download from an earlier run: kept when its digest is the list's, else
        // deleted and fetched again. The digest of a large file takes seconds, off this thread.
        m_effects->DigestOfKeptDownload(installer, FCurrApp.Sha256,
                                        [this, installer, stateFile, expected = FCurrApp.Md5](QString digest) {
                                            if (!Takes(TRunEvent::DigestChecked))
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
    m_createError.clear();
    try {
        FDownloader->Start(installer, FCurrApp.DownloadUrl);
    } catch (const std::exception& e) {
        // A fresh file that cannot be created: the product fails as with an unopenable file.
        m_createError = QString::fromLocal8Bit(e.what());
        Trace(QStringLiteral("Start failed: ") + m_createError);
        DownloadFinished(false, 5, installer);
    }
}

void TfrmDownloader::DownloadFinished(bool Success, int Code, const QString& FileName)
{
    if (!Takes(TRunEvent::DownloadEnded))
        return;
    FLastError = Code;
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

void TfrmDownloader::DownloadFailed(int Code, const QString& FileName)
{
    if (FDownloader)
        Submit(FailedProductReport(ReportIdentity(), SecondsSinceStart(),
                                              FDownloader->RetryCount, FDownloader->GetContentLength(), Code));
    if (Code == 5) {
        Trace(QStringLiteral("CREATE_FILE_FAILD: ") + FileName);
        const TDownloader* session = FDownloader.get();
        const int fileError = session && session->Transfer() ? session->Transfer()->FileError() : 0;
        if (fileError == ENOSPC || fileError == EDQUOT) {
            // No room: the partial file and its state stay for a run with room to resume; the
            // product is not installed and the host hears so.
            m_diskFull = true;
            WriteLog(QStringLiteral("No room left for ") + FileName + QStringLiteral("; it is kept with its state file for the next run"));
            SendMsgToTMK(quint16(ProductNumber(FCurrApp.Order)), quint16(ProductNumber(FCurrApp.Group)), false);
        } else {
            WriteLog(QStringLiteral("Could not create ") + FileName
                     + (m_createError.isEmpty() ? QString() : QStringLiteral(": ") + m_createError)
                     + QStringLiteral("; ") + FCurrApp.Name + QStringLiteral(" is not installed"));
            SetFileAside(FileName);
        }
        m_createError.clear();
    }
    if (Code == 2) {
        NetworkFailure();
        return;
    }
    if (IsLastProductName())
        FAllDownloadsDone = true;
    StartNextProduct();
}

// Every attempt and fall-back failed: later products are not fetched, and the run ends as a
// finished one does, so the products already done are told truthfully.
void TfrmDownloader::NetworkFailure()
{
    Trace(QStringLiteral("************* ERROR_CODE_ReTryProxyFailed SendMessage(-1, 0)"));
    WriteLog(QStringLiteral("Gave up downloading ") + FCurrApp.Name + QStringLiteral(" after every attempt; no further product is fetched"));
    EndRun(TRunEnd::GivenUp);
}

void TfrmDownloader::VerifyDownload(const QString& FileName)
{
    Enter(TRunState::Verifying);
    Trace(QStringLiteral("Download Finished: ") + FCurrApp.Md5);
    Trace(QStringLiteral("Download Finished: ") + FileName);
    m_effects->CheckDigests(FileName, FCurrApp.Md5, FCurrApp.Sha256, [this, FileName](bool same, QString computed) {
        if (Takes(TRunEvent::DigestChecked))
            DigestChecked(FileName, same, computed);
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
    if (m_policy->HidesCancelWhenInstalling())
        m_view->HideCancel();
    m_view->SetTrayHint(ProductText(QStringLiteral("M_TipInstalling"), QStringLiteral("Installing")));
    m_view->SetDownloadingText(ProductText(QStringLiteral("M_Installing"), QStringLiteral("Installing:")));
    m_view->ShowInstalling();
    if (FDownloader)
        Submit(VerifiedReport(ReportIdentity(), SecondsSinceStart(), *FDownloader, FCurrApp.Md5));
    StartInstall(FileName);
    FAllDownloadsDone = true;
    Enter(TRunState::WaitingForInstallers);
}

// The digest differs from the list's: the host hears of it, and the file is still installed when
// it is a complete, valid and trusted executable image.
void TfrmDownloader::DigestMismatch(const QString& FileName, const QString& computed)
{
    WriteLog(QStringLiteral("Digest mismatch: ") + FileName + QStringLiteral(" is ") + computed
             + QStringLiteral(", the list says ") + FCurrApp.Md5);
    // A signed list's digests are the last word: no signature on the file stands in for them.
    if (m_policy->InstallsTrustedMismatch() && m_listFile.Signed())
        WriteLog(QStringLiteral("Not installed: ") + FileName
                 + QStringLiteral(": the signed product list's digests decide, whatever signature the file carries"));
    if (!m_policy->InstallsTrustedMismatch() || m_listFile.Signed()) {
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
    m_effects->CheckTrust(FileName, [this, FileName](TTrustFacts c) {
        if (Takes(TRunEvent::DigestChecked))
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

void TfrmDownloader::TryProxyFailed(TDownloader& Sender)
{
    if (m_policy->TellsHostRunEnd())
        SendMsgToTMK(quint16(ProductNumber(FCurrApp.Order)), quint16(ProductNumber(FCurrApp.Group)), false);
    RetryThroughConfiguredProxy(Sender);
}

void TfrmDownloader::RetryThroughConfiguredProxy(TDownloader& session)
{
    session.ProxyMode = 2;
    m_policy->ReadProxySettings(session.ProxyHost, session.ProxyPortText, session.ProxyUser, session.ProxyPassword);
    session.RetryWithProxy();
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
            for (const QString& from : {FileName, TTransferStateFile::PathFor(FileName)}) {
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
    // The session that wrote the file has delivered its outcome; freed now (this never runs
    // inside its events), it closes the file, which could not be started while open for writing
    // ("Text file busy").
    if (FDownloader && FDownloader->FileName == FileName)
        GuardedStep(QStringLiteral("Freeing the finished download session"), [this] { FDownloader.reset(); });
    const QString name = FCurrApp.Name;
    FStartedInstalls << name;
    m_effects->Install(FileName, FCurrApp.Params, name, ProductNumber(FCurrApp.Order), ProductNumber(FCurrApp.Group),
                       [this](const TInstallResult& result) { InstallFinished(result); });
}

// An installer that could not be started was not installed: the host hears lParam 0 for it and
// the run's outcome counts it as failed. Its wait has ended all the same.
void TfrmDownloader::InstallFinished(const TInstallResult& result)
{
    // Once the host has heard the run's end, nothing more goes to it; the installer ran on its own.
    if (!Takes(TRunEvent::InstallEnded) || m_endTold)
        return;
    ++m_endedWaits;
    SendMsgToTMK(quint16(result.Order), quint16(result.Group), result.Launched);
    if (result.Launched) {
        FFinishedInstalls << result.Name;
    } else {
        ++m_notLaunched;
        WriteLog(QStringLiteral("Not installed: ") + result.Name + QStringLiteral(": ") + result.LaunchError);
    }
    CheckCompletion();
}

void TfrmDownloader::CheckCompletion()
{
    if (m_state == TRunState::Ending) {
        // An ending that waits for the started installers goes on once the last has ended.
        if (!m_endTold && WaitsForInstallers() && m_endedWaits >= FStartedInstalls.size())
            TellTheEnd();
        return;
    }
    if (m_state == TRunState::Ended)
        return;
    if (!CompletionPass() && !m_completionTimer.isActive())
        m_completionTimer.start();
}

// One pass of the completion check; true when nothing is left to wait for.
bool TfrmDownloader::CompletionPass()
{
    if (IsEnding())
        return true;
    if (m_endedWaits >= FStartedInstalls.size() && FAllDownloadsDone) {
        Note(QStringLiteral("Install and Downlaod Finished!"));
        EndRun(TRunEnd::Finished);
        return true;
    }
    return false;
}

// The one way out of a run. It stops what would start anything new; a finished run and a
// given-up download wait for the installers already started (within the program's installer
// wait), while a cancel, a signal, a lost display or a busy folder leave them running as the
// separate processes they are. Then TellTheEnd: the host hears the outcome counted from what
// really was installed, the transfer's state is saved, and once every message and report
// asked for has gone, "Run ended" is the log's last line and the application ends.
void TfrmDownloader::EndRun(TRunEnd reason, int signalNumber)
{
    // Once "Run ended" is written, nothing changes what it says.
    if (m_state == TRunState::Ended)
        return;
    if (!Takes(TRunEvent::EndRequested)) {
        if (reason == TRunEnd::Signal) {
            WriteLog(QStringLiteral("Signal %1 received while the run ends; the ending goes on").arg(signalNumber));
            // A result box waiting for a click would hold the ending: it is closed, and the exit
            // status says the signal cut the run short.
            if (QWidget* box = QApplication::activeModalWidget()) {
                m_exitCode = 128 + signalNumber;
                box->close();
            }
        }
        return;
    }
    m_endReason = reason;
    m_exitCode = reason == TRunEnd::Signal ? 128 + signalNumber : (reason == TRunEnd::DisplayLost ? 1 : 0);
    Enter(TRunState::Ending);
    StartNextTimer.stop();
    m_runLockTimer.stop();
    m_completionTimer.stop();
    switch (reason) {
    case TRunEnd::Cancelled:
        Trace(QStringLiteral("user Cancel!"));
        WriteLog(QStringLiteral("Cancelled by the user"));
        break;
    case TRunEnd::Signal:
        WriteLog(QStringLiteral("Signal %1 (%2) received: the run ends")
                     .arg(signalNumber)
                     .arg(QString::fromLocal8Bit(strsignal(signalNumber))));
        break;
    case TRunEnd::DisplayLost:
        WriteLog(QStringLiteral("The display went away: the run ends"));
        break;
    default:
        break;
    }
    if (!WaitsForInstallers())
        // Stops the transfer now; its state file stays for the next run to resume from.
        StopTransfers();
    CheckCompletion();
    if (!m_endTold && !WaitsForInstallers())
        TellTheEnd();
}

void TfrmDownloader::StopTransfers()
{
    // Freeing a session stops its transfer and saves its state file.
    GuardedStep(QStringLiteral("Stopping the downloads"), [this] {
        FDownloader.reset();
        if (m_listFetch)
            m_listFetch->Stop();
    });
}

void TfrmDownloader::TellTheEnd()
{
    if (m_endTold)
        return;
    m_endTold = true;
    const int finished = int(FFinishedInstalls.size());
    const qsizetype requested = RequestedCount();
    // Nothing requested counts as everything installed, unless the list that was to name the
    // products never came.
    if (requested == 0 && m_listNotFetched)
        m_outcome = 0;
    else
        m_outcome = finished >= requested ? 2 : (finished > 0 ? 1 : 0);
    const bool quiet = m_endReason == TRunEnd::DisplayLost;
    if (m_endReason == TRunEnd::Finished) {
        if (m_outcome == 2) {
            Note(QStringLiteral("************* All Download and Install Finished SendMessage(-1, 2)"));
        } else if (ShowsBoxes() || m_policy->TellsHostRunEnd()) {
            // A file that is no program to start is a download that cannot be used, not a network fault.
            const bool corrupt = m_diskFull || !FFailedChecks.isEmpty() || FLastError == 5 || m_notLaunched > 0;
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
        }
    } else if (m_endReason == TRunEnd::GivenUp) {
        if (ShowsBoxes()) {
            m_view->RestoreApp();
            ShowBox(NetErrorText());
        }
    }
    if (m_policy->TellsHostRunEnd()) {
        Note(QStringLiteral("Run end to the host: SendMessage(-1, %1)").arg(m_outcome));
        SendRunEnd(m_outcome);
        m_runEndAsked = true;
    }
    if (!quiet && (m_outcome != 2 || m_endReason != TRunEnd::Finished)) {
        Note(QStringLiteral("************* All Download and Install Finished Application.Terminate"));
        if (m_policy->TellsHostRunEnd() || m_endReason == TRunEnd::Cancelled)
            m_view->SetTrayEnabled(false);
    }
    // Freeing the sessions saves their transfer state, each last save on a thread of its own.
    // The worker waits for those saves (bounded), so "Run ended" comes after the state is on disk
    // and the GUI thread never waits for a disk.
    StopTransfers();
    m_effects->WaitForStateSaves(kEndStateSaveWait);
    // The application ends once the last message has reached the host and the reports have gone.
    m_effects->WhenSettled([this] { RunHasEnded(); });
}

void TfrmDownloader::RunHasEnded()
{
    if (m_state == TRunState::Ended)
        return;
    QString line = QStringLiteral("Run ended: %1 of %2 requested products installed (%3), outcome %4, exit code %5")
                       .arg(FFinishedInstalls.size())
                       .arg(RequestedCount())
                       .arg(RunEndName(m_endReason))
                       .arg(m_outcome)
                       .arg(m_exitCode);
    Enter(TRunState::Ended);
    // The next run may have the folder now.
    m_runLock.reset();
    // The log's last line: whatever another thread still writes (an installer's wait that ends
    // just now) goes to standard error instead, once no other run of the process goes on.
    WriteLastLog(line);
    m_services.terminateApplication();
}

void TfrmDownloader::EndRunAtOnce(TRunEnd reason)
{
    if (IsEnding()) {
        // The ending was under way (a result box open, say) when this came: it is finished here.
        WriteLog(QStringLiteral("The run was ending (%1) when the display went away; ending now").arg(RunEndName(m_endReason)));
        if (reason == TRunEnd::DisplayLost)
            m_exitCode = 1;
        if (!m_endTold)
            TellTheEnd();
        else if (!m_runEndAsked && m_policy->TellsHostRunEnd())
            SendRunEnd(m_outcome);
    }
    EndRun(reason);
    // The loop cannot deliver the ending's continuations: wait for the steps themselves. Each
    // step is bounded on its own (host messages, posts); this bounds them all together.
    constexpr std::chrono::seconds kLimit{30};
    if (!m_effects->SettleAtOnce(kLimit))
        WriteLog(QStringLiteral("Not every host message or report went out before the end"));
    RunHasEnded();
}

void TfrmDownloader::ShowBox(const QString& text)
{
    m_services.boxes->Show(m_view->Widget(), m_view->FormCaption(), text, IMessageBoxes::Buttons::Ok);
}

// The host window is looked up and the message sent on the worker: a slow or hung host holds
// neither the window nor the downloads, and the messages still reach it in the order asked.
void TfrmDownloader::SendMsgToTMK(quint16 Order, quint16 Group, bool Installed)
{
    if (FFixpointHandle != 0)
        Note(QStringLiteral("SendMsgToTMK FFixpointHandle: %1").arg(FFixpointHandle));
    Note(QStringLiteral("***************  Order: %1 Group: %2").arg(Order).arg(Group));
    SendHostMessage(ProductWParam(Order, Group), Installed ? 1 : 0);
}

void TfrmDownloader::SendRunEnd(int lParam)
{
    SendHostMessage(RunWParam, lParam);
}

void TfrmDownloader::SendHostMessage(std::uint32_t wParam, std::int32_t lParam)
{
    m_effects->TellHost(wParam, lParam);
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
    if (!m_policy->ShowsWindow(m_options))
        return;
    if (!m_policy->HasTempFolderBalloon()) {
        m_view->StartupTrayMessage(m_view->FormCaption(), StartupTips());
        return;
    }
    // Started from where it fetches the host product itself: a balloon about that download.
    const QString own = QCoreApplication::applicationFilePath();
    const QString hostDownload = GetTempDir() + QStringLiteral("TMKDownloader/") + m_policy->Texts().programName;
    if (own.compare(hostDownload, Qt::CaseInsensitive) == 0)
        m_view->StartupTrayMessage(
            QStringLiteral("Downloading Tidemark"),
            m_view->TrayOpensOnClick()
                ? QStringLiteral("Downloading is in process. Click the icon to view details.")
                : QStringLiteral("Downloading is in process. Double click the icon to view details."));
    else
        m_view->StartupTrayMessage(m_view->Caption(), StartupTips());
}

QString TfrmDownloader::StartupTips() const
{
    if (!m_view->TrayOpensOnClick())
        return GetText(QStringLiteral("M_Tips"), m_policy->Texts().tips);
    QString text = GetText(QStringLiteral("M_TipsClick"), QString());
    if (text.isEmpty())
        text = GetText(QStringLiteral("M_Tips"), QString());
    return text.isEmpty() ? m_policy->Texts().clickTips : text;
}
