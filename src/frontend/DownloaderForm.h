#pragma once
// The main form of both programs: the start-up, then the download-and-install sequence. The form
// keeps the run's state (RunState.h) and decides what happens next; what it does to the world goes
// through its effects (reports, host messages, checks, installers: TRunEffects), its download
// sessions, its view (the skinned window, or a hidden stand-in) and the message boxes. Where the
// two programs part ways it asks its policy.
#include "CommandLine.h"
#include "DownloaderView.h"
#include "FrontendServices.h"
#include "ProductList.h"
#include "ListFetch.h"
#include "ProgramPolicy.h"
#include "RunState.h"

#include <QObject>
#include <QStringList>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <memory>

class TDownloader;
class TLanguage;
class TRunEffects;
class TRunLock;
struct TInstallResult;
struct TReportIdentity;
struct TReportValues;

// Posted by the form to itself at the end of start-up.
constexpr int WM_DOWNLOADER_TRAY = 0x05F4;

class TfrmDownloader : public QObject {
    Q_OBJECT
public:
    // Without a policy the form is NorvikDownloader's. The command line is read once, here.
    TfrmDownloader(QStringList arguments, TFrontendServices services,
                   std::unique_ptr<IDownloaderView> view = nullptr, std::shared_ptr<const IProgramPolicy> policy = nullptr,
                   QObject* parent = nullptr);
    // The same with the command line the program has read already.
    TfrmDownloader(TCommandLine options, TFrontendServices services, std::unique_ptr<IDownloaderView> view,
                   std::shared_ptr<const IProgramPolicy> policy, QObject* parent = nullptr);
    ~TfrmDownloader() override;

    // The start-up steps, in order; ends with WM_DOWNLOADER_TRAY posted to the form.
    void FormCreate();

    // What reaches the form from outside: a message to its window (the host's language change)
    // and the user's cancel request from the window.
    void WindowMessage(quint32 msg, quint32 wParam, qint32 lParam);
    void HostLanguageChanged();
    void CancelRequested();

    // Ends the run from wherever it stands; the first call decides how it ends, later ones are
    // noted and change nothing. See EndRun's comment for what the ending does.
    void EndRun(TRunEnd reason, int signalNumber = 0);
    // The same for a process that can no longer turn its event loop (its display went away):
    // the ending's waits block, each within its bound, and the caller ends the process after.
    void EndRunAtOnce(TRunEnd reason);

    bool IsDiskSpaceLow(const QString& drivePath, std::uint64_t minimum) const;
    QString GetText(const QString& key, const QString& defaultText) const;

    // Facts about the run, for the program and for tests.
    IDownloaderView& View() { return *m_view; }
    TDownloader* Downloader() const { return FDownloader.get(); }
    const QString& DownloadDir() const { return FDownloadDir; }
    const QString& Guid() const { return FGuid; }
    const QString& ReportLang() const { return FReportLang; }
    const QString& Product() const { return FProduct; }
    int IsSubmit() const { return FIsSubmit; }
    int LastError() const { return FLastError; }
    bool ShowUI() const { return FShowUI; }
    const QStringList& Products() const { return FProducts; }
    std::uint32_t FixpointHandle() const { return FFixpointHandle; }
    const IProgramPolicy& Policy() const { return *m_policy; }
    bool Cancelled() const { return FCancelled; }
    // The run has ended: every effect it asked for has happened and the application was told to end.
    bool RunEnded() const { return m_state == TRunState::Ended; }
    // 2 every requested product installed, 1 some, 0 none; -1 before the run has told its end.
    int Outcome() const { return m_outcome; }
    TRunState State() const { return m_state; }
    TRunEnd EndReason() const { return m_endReason; }
    // The process's exit status once the run has ended: 0, 128 + the signal's number after a
    // signal, 1 when the display went away.
    int ExitCode() const { return m_exitCode; }
    // No slow step is queued, running or waiting to be delivered.
    bool Idle() const;

private:
    // Start-up.
    bool TakeStartStep(TStartStep step);
    void ParseCommandLine();
    QString GetDownloadDir();
    void SendStartupDiskReport();
    void LoadNamedLanguage();
    void LoadStartupHostLanguage();
    void LoadHostLanguage();
    void LogLanguageFile() const;
    void OnDownloaderTray();
    // The start-up balloon's text: M_Tips, or where a click on the icon opens the window,
    // M_TipsClick (a language file's M_Tips before the English text: a double click is two
    // clicks there, and the user's language reads better).
    QString StartupTips() const;
    // The first product (or the list download) once this run holds the download folder.
    void BeginRun();

    // The product list.
    void ReadProductEntry(TProductEntry& entry);
    // False (with a log line) when the list cannot be fetched from `url`, or from test.ini's URL.
    bool DownloadProductList(const QString& url);
    // Reads the list in the folder once, for the whole run.
    void ReadListFile();
    void ListFetched(const TProductListFetch::TResult& result);
    // The session asks for the configured proxy: it is handed the host's settings and tries again.
    void RetryThroughConfiguredProxy(TDownloader& session);
    // Products the run was asked for; a list's [Option] section is no product.
    qsizetype RequestedCount() const;

    // The sequence, one step per method.
    void StartNextProduct();
    // Why the run skips `entry` (asked for as `requested`) without fetching it; empty when it is fetched.
    QString SkipReason(const TProductEntry& entry, const QString& requested) const;
    // A run that never held the download folder logs what it did not fetch.
    void LogUnfetchedProducts() const;
    void StartDownload();
    void BeginTransfer(const QString& installer);
    void DownloadFinished(bool Success, int Code, const QString& FileName);
    void DownloadFailed(int Code, const QString& FileName);
    void NetworkFailure();
    void VerifyDownload(const QString& FileName);
    void DigestChecked(const QString& FileName, bool same, const QString& computed);
    void InstallVerified(const QString& FileName);
    void InstallLastVerified(const QString& FileName);
    void DigestMismatch(const QString& FileName, const QString& computed);
    void TrustChecked(const QString& FileName, bool trusted, bool validImage, std::int64_t size);
    void TryProxyFailed(TDownloader& Sender);
    void SetFileAside(const QString& FileName);
    void StartInstall(const QString& FileName);
    void InstallFinished(const TInstallResult& result);
    void CheckCompletion();
    bool CompletionPass();
    // The ending's steps: (wait for installers,) tell the host and the user, save the transfer's
    // state, then, once every message and report asked for has gone, RunHasEnded.
    void TellTheEnd();
    void RunHasEnded();
    void StopTransfers();
    void Enter(TRunState next);
    bool IsEnding() const { return m_state == TRunState::Ending || m_state == TRunState::Ended; }
    // Whether the event is acted on in the run's present state (RunStateTakes).
    bool Takes(TRunEvent event) const { return RunStateTakes(m_state, event); }
    bool WaitsForInstallers() const { return m_endReason == TRunEnd::Finished || m_endReason == TRunEnd::GivenUp; }
    void WaitForFolder();
    void SendMsgToTMK(quint16 Order, quint16 Group, bool Installed);
    // The second program tells the host of the run's end: wParam -1 with the outcome.
    void SendRunEnd(int lParam);
    void SendHostMessage(std::uint32_t wParam, std::int32_t lParam);
    // Message boxes: NorvikDownloader shows them only with "/Show", FixpointDownloader always.
    bool ShowsBoxes() const { return m_policy->ShowsBoxes(m_options); }
    // A trace line, also written to Downloader.log by the program that logs its steps.
    void Note(const QString& line) const;
    void DownloadProgress(std::int64_t TotalCount, double PercentDone, double CurSpeed, double ElapsedTime);

    // Reports: the values are built by the report library, the post runs as a slow step.
    void Submit(const TReportValues& values);
    std::uint32_t SecondsSinceStart() const;
    TReportIdentity ReportIdentity() const;
    void ShowBox(const QString& text);
    std::unique_ptr<TDownloader> MakeDownloader();
    // GetText(key, defaultText) + " " + the current product's name.
    QString ProductText(const QString& key, const QString& defaultText) const;
    QString NetErrorText() const;
    bool IsLastProductName() const;
    QString ListFile() const;

    std::shared_ptr<const IProgramPolicy> m_policy;
    TCommandLine m_options;
    TFrontendServices m_services;
    std::unique_ptr<IDownloaderView> m_view;

    std::unique_ptr<TDownloader> FDownloader;
    // Fetches the list in "/Config=" mode.
    std::unique_ptr<TProductListFetch> m_listFetch;
    std::unique_ptr<TLanguage> FLanguage;
    QString FDownloadDir;
    // Where the product entries come from, settled with the download folder, and what the list
    // must be.
    TListSource m_list;
    TListRules m_listRules;
    // The run's list, read once.
    TProductListFile m_listFile;
    // The product names came from the list, not the command line.
    bool m_namesFromList = false;
    // "/Config=" mode did not bring a list.
    bool m_listNotFetched = false;
    bool FCancelled = false;
    bool FShowUI = false;
    QString FConfigUrl;
    bool FUseConfig = false;
    QString FLangName;
    int FIsSubmit = 1;
    QString FGuid;
    QString FReportLang;
    std::uint32_t FStartTick = 0;
    QString FProduct = QStringLiteral("norvik");
    QStringList FProducts;
    QStringList FStartedInstalls;
    QStringList FFinishedInstalls;
    QStringList FFailedChecks;
    int FNextIndex = 0;
    // Installer waits that have ended, whether or not their installer could be started.
    qsizetype m_endedWaits = 0;
    TProductEntry FCurrApp;
    int FLastError = 0;
    bool FAllDownloadsDone = false;
    // A download ended for want of room: the end of the run shows the disk-space text.
    bool m_diskFull = false;
    std::uint32_t FFixpointHandle = 0;

    std::unique_ptr<TRunLock> m_runLock;
    QTimer m_runLockTimer;
    QTimer StartNextTimer;
    // Re-checks the run's end every 50 ms while it waits for installers, as a waiting loop that
    // kept the message loop running would.
    QTimer m_completionTimer;
    TRunState m_state = TRunState::Starting;
    TRunEnd m_endReason = TRunEnd::Finished;
    int m_exitCode = 0;
    // The host has been told the run's end: no product message may follow it.
    bool m_endTold = false;
    // The run's end (wParam -1) is on its way to the host.
    bool m_runEndAsked = false;
    int m_outcome = -1;
    // Installers that could not be started at all (a file that is no program, say).
    int m_notLaunched = 0;
    // Why the last installer file could not be created; empty when it could.
    QString m_createError;
    // How long a run waits for another run to let go of the download folder.
    QElapsedTimer m_folderWait;
    // Declared last: destroyed first, so no answer reaches a half-destroyed form.
    std::unique_ptr<TRunEffects> m_effects;
};
