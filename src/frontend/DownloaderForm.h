#pragma once
// NorvikDownloader's main form: start-up, then the download-and-install sequence.
#include "CommandLine.h"
#include "DownloaderView.h"
#include "FrontendServices.h"
#include "ProductList.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>

class TDownloader;
class TInstallRunner;
class TLanguage;

// Computed := the file's MD5 in upper case; true when it equals Expected without regard to case.
bool SameFileMD5(const QString& Expected, const QString& FileName, QString& Computed);

// Posted by the form to itself at the end of start-up.
constexpr int WM_DOWNLOADER_TRAY = 0x05F4;

class TfrmDownloader : public QObject {
    Q_OBJECT
public:
    TfrmDownloader(QStringList arguments, TFrontendServices services,
                   std::unique_ptr<IDownloaderView> view = nullptr, QObject* parent = nullptr);
    ~TfrmDownloader() override;

    // The start-up steps, in order; ends with WM_DOWNLOADER_TRAY posted to the form.
    void FormCreate();

    void ParseCommandLine();
    QString GetDownloadDir();
    bool IsDiskSpaceLow(const QString& drivePath, std::uint64_t minimum) const;
    void Sync_Submit_Downloader_Info(const QString& gid, const QString& download_time,
                                     const QString& download_count, const QString& download_size,
                                     const QString& error_code, const QString& success,
                                     const QString& app, const QString& cancel, const QString& lang,
                                     const QString& md5);

    // The product list.
    void ReadProductEntry(TProductEntry& entry);
    void DownloadProductList(const QString& url);

    // The sequence.
    void StartNextProduct();
    void StartDownload();
    void DownloadFinished(bool Success, int Code, const QString& FileName);
    void TryProxyFailed(TDownloader& Sender);
    void SetFileAside(const QString& FileName);
    void InstallFinished(const QString& FileName, const QString& Params, const QString& Name, int Order, int Group);
    void CheckCompletion();
    void SendMsgToTMK(quint16 Order, quint16 Group, bool Installed);
    void DownloadProgress(std::int64_t TotalCount, double PercentDone, double CurSpeed, double ElapsedTime);
    void StartInstall(const QString& FileName, const QString& Params, const QString& Name, int Order, int Group);

    QString GetText(const QString& key, const QString& defaultText) const;

    // A message from another program to the form's window (the host's language change).
    void WindowMessage(quint32 msg, quint32 wParam, qint32 lParam);
    // WM_TMK_LANGUAGE: reloads the language the host's settings name, from the "Language" folder.
    void HostLanguageChanged();

    IDownloaderView& View() { return *m_view; }
    TDownloader* Downloader() const { return FDownloader.get(); }
    bool RunEnded() const { return m_runEnded; }
    int Outcome() const { return m_outcome; }

    // Form state.
    std::unique_ptr<TDownloader> FDownloader;
    std::unique_ptr<TDownloader> FListDownloader;
    std::unique_ptr<TLanguage> FLanguage;
    QString FDownloadDir;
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
    TProductEntry FCurrApp;
    int FLastError = 0;
    bool FAllDownloadsDone = false;

private:
    void SendStartupDiskReport();
    void LoadLanguageTexts();
    void SendProductReport(const QString& errorCode, const QString& success, const QString& md5);
    void OnDownloaderTray();
    std::unique_ptr<TDownloader> MakeDownloader();
    bool CompletionPass();
    void EndOfRun();
    void ShowBox(const QString& text);
    // GetText(key, defaultText) + " " + the current product's name.
    QString ProductText(const QString& key, const QString& defaultText) const;
    QString NetErrorText() const;
    bool IsLastProductName() const;
    QString ListFile() const { return FDownloadDir + QStringLiteral("FreeWare.dat"); }

    QStringList m_arguments;
    TFrontendServices m_services;
    std::unique_ptr<IDownloaderView> m_view;
    std::unique_ptr<TInstallRunner> m_installs;
    QTimer StartNextTimer;
    // Re-checks the run's end every 50 ms while it waits for installers, as a waiting loop that
    // kept the message loop running would.
    QTimer m_completionTimer;
    bool m_runEnded = false;
    int m_outcome = -1;
};
