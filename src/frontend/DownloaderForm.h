#pragma once
// NorvikDownloader's main form: start-up, then the download-and-install sequence.
#include "CommandLine.h"
#include "DownloaderView.h"
#include "FrontendServices.h"

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <memory>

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
    void StartNextProduct();

    IDownloaderView& View() { return *m_view; }

    // Form state.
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
    int FLastError = 0;
    bool FAllDownloadsDone = false;

private:
    void SendStartupDiskReport();
    void OnDownloaderTray();

    QStringList m_arguments;
    TFrontendServices m_services;
    std::unique_ptr<IDownloaderView> m_view;
};
