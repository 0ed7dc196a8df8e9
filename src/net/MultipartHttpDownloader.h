#pragma once
// Fetches one HTTP resource into an open file with several ranged requests in parallel, keeps
// statistics, watches for a stall and records its progress in an ini-format state file from
// which a later transfer of the same file resumes.
//
// State file ([GLOBAL] Url, ContentLength, DownloadedSize, PartCount, Validator; [PART_i] StartOffset,
// EndOffset, DataCount, URL, Done). Only DataCount, and the Validator that decides whether they
// still describe the remote file, are read back; the front-ends read
// ContentLength and DownloadedSize to recognise a finished earlier run.
#include "FileStream.h"
#include "MyHttpCli.h"
#include "TunnelCheck.h"
#include "common/IniFile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

class TMultipartHttpDownloader : public QObject {
    Q_OBJECT
public:
    explicit TMultipartHttpDownloader(QObject* parent = nullptr);
    ~TMultipartHttpDownloader() override;

    // Settings handed to every request.
    QString URL;
    QString Username, Password;
    QString Proxy, ProxyPort;
    QString SocksServer, SocksPort, SocksLevel;
    THttpAuth ServerAuth = THttpAuth::httpAuthNone;
    THttpAuth ProxyAuth = THttpAuth::httpAuthNone;
    int PartCount = 0;

    // The open local file. The transfer owns it from the moment it is handed over.
    std::unique_ptr<TFileStream> FileStream;

    QString StateFileName() const { return m_stateFileName; }
    // A name without a folder part is taken relative to the current folder ("./name").
    void SetStateFileName(const QString& name);

    // Stall limit: no byte for this long raises OnTimeOut. TimeOut is the same in seconds.
    std::uint32_t TimeOutMs = 30000;
    unsigned TimeOut() const { return TimeOutMs / 1000; }
    void SetTimeOut(unsigned seconds) { TimeOutMs = seconds * 1000; }
    int TimerIntervalMs = 500;
    // A part whose request fails without bringing a byte asks again after RestartPauseMs, then
    // after twice as long on every further failure in a row, up to MaxRestartPauseMs.
    int RestartPauseMs = 200;
    int MaxRestartPauseMs = 5000;
    // While parts run, the file is flushed and the state saved this often.
    int SaveIntervalMs = 2000;
    // How long the tunnel check may wait for the proxy before the transfer goes on without it.
    int TunnelCheckMs = 10000;
    // How long a background save's thread lingers after it has announced its end; tests widen
    // that moment with it. 0 in the programs.
    int SaveLingerMs = 0;

    // Events; unassigned ones are skipped.
    std::function<void(TMultipartHttpDownloader&, const QString& Msg, int Code)> OnDisplay;
    std::function<void(TMultipartHttpDownloader&, int Code, const QString& Text)> OnRequestDone;
    std::function<void(TMultipartHttpDownloader&)> OnShowStats;
    std::function<void(TMultipartHttpDownloader&)> OnTimeOut;

    // Throws std::range_error "PartCount must be positive" when PartCount < 1.
    void Start();
    // Stops every request and saves the state when the counts are consistent.
    void Abort();
    void SaveState();

    bool AbortFlag() const { return m_abortFlag; }
    // OnRequestDone's code when the local file could not be written (disk full, read-only,
    // quota); FileError() then holds the errno. No request follows it.
    static constexpr int FileErrorCode = -5;
    int FileError() const { return m_fileError; }
    // What identifies the remote file's version (strong ETag, else Last-Modified), from the probe.
    QString Validator() const { return m_validator; }
    std::int64_t ContentLength() const { return m_contentLength; }
    std::int64_t TotalCount() const { return m_totalCount; }
    double CurSpeed() const { return m_curSpeed; }       // bits per millisecond
    double ElapsedTime() const { return m_elapsedTime; } // days
    double PercentDone() const { return m_percentDone; } // 0..100
    const std::vector<TMyHttpCli*>& Parts() const { return m_parts; }

private:
    void Display(const QString& msg, int code = 0);
    void ShowStats();
    void CopySettings(THttpCli& client) const;
    void ClearParts();

    // An HTTPS resource through an HTTP proxy with credentials: the tunnel is asked for first
    // (see TunnelCheck.h), and a refusal ends the transfer as the proxy's refusal.
    bool NeedsTunnelCheck() const;
    void TunnelChecked(TTunnelCheck::Outcome outcome, const QString& detail);
    void StartProbe();
    void ProbeHeaderEnd(THttpCli& probe);
    void ProbeRequestDone(THttpCli& probe, int err);
    void StartParts();
    void LoadState();
    void IssuePart(TMyHttpCli& part);
    void PartHeaderEnd(TMyHttpCli& part);
    void PartDocData(TMyHttpCli& part, const char* data, std::int64_t count);
    void PartLocationChange(TMyHttpCli& part);
    void PartRequestDone(TMyHttpCli& part, int err);
    void RestartPart(TMyHttpCli& part);
    void FileFailed(int err);
    void AllPartsDone(int code, const QString& text);
    void SwitchToOneStream();
    void TimerTick();
    // The periodic save: the flush to disk and the state file's rewrite run on a thread of their
    // own, so a slow disk never holds the loop. At most one runs at a time.
    void FlushAndSaveInBackground(bool last);
    // Background save number `serial` has finished: delivers a transfer end that waited for it.
    void BackgroundSaveDone(unsigned serial);
    // Waits for a background save still running and reports its failure, if any; every save
    // on this thread and every read of the state file comes after it.
    void WaitForBackgroundSave();
    bool CountsConsistent();
    std::vector<TIniFile::Entry> StateEntries();
    static bool WriteStateFile(const QString& fileName, const std::vector<TIniFile::Entry>& entries);

    QNetworkAccessManager* m_manager; // owned through the object tree
    QTimer m_timer;
    TMyHttpCli* m_probe = nullptr;
    TTunnelCheck* m_tunnelCheck = nullptr; // owned through the object tree, freed with deleteLater
    std::vector<TMyHttpCli*> m_parts; // owned through the object tree, freed with deleteLater
    QString m_stateFileName;

    bool m_abortFlag = false;
    bool m_rangesOk = true;
    int m_probeStatus = 0;
    int m_fileError = 0;
    QString m_validator;
    // The state file's counts describe another version of the resource.
    bool m_discardState = false;
    std::int64_t m_contentLength = 0;
    std::int64_t m_totalCount = 0;
    std::int64_t m_prevTotalCount = 0;
    QDateTime m_startTime;
    std::uint32_t m_prevTick = 0;
    std::uint32_t m_beginTime = 0;
    std::uint32_t m_lastSave = 0;
    double m_curSpeed = 0;
    double m_elapsedTime = 0;
    double m_percentDone = 0;
    // errno of a failed background flush, else 0; minus the errno of a state file that could
    // not be written.
    std::future<int> m_backgroundSave;
    // The end of the transfer (code, text), held back until the last flush has finished.
    std::optional<std::pair<int, QString>> m_pendingDone;
    unsigned m_saveSerial = 0;
};
