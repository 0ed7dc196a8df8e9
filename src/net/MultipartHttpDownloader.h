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
#include "FileWriter.h"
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

    // The open local file. The transfer owns it from the moment it is handed over. The
    // received bytes are written through a descriptor of its own by a writer thread (see
    // FileWriter.h); every state save counts only bytes that thread has written.
    std::unique_ptr<TFileStream> FileStream;
    // Received bytes not yet written: beyond this the parts stop reading the network until the
    // writer has caught up to half of it.
    std::int64_t WriteBudget = 4 * 1024 * 1024;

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
    // A request whose connection (to the server or the proxy) is not established within this
    // bound fails; for the probe that ends the transfer, which the session counts as a failed
    // attempt. 0: no bound.
    int ConnectTimeOutMs = 15000;
    // Ranged requests carry If-Range with the probe's validator. The transfer turns it off
    // itself when the remote file changed under it: after that one start from byte 0 the answers
    // are taken as they come and the file's digest decides. The session keeps it off for its
    // later attempts, which then also keep earlier counts whatever validator they were stored with.
    bool UseIfRange = true;
    // A remote file larger than this is refused: the transfer ends with TooLargeCode once the
    // size is announced or the bytes pass it, and nothing past the bound is written. 0: no bound.
    std::int64_t MaxLength = 0;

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
    // OnRequestDone's code when the remote file changed again after the transfer had started
    // over once because it changed.
    static constexpr int RemoteChangedCode = -6;
    // OnRequestDone's code when the remote file is larger than MaxLength.
    static constexpr int TooLargeCode = -7;
    // Whether this transfer started over because the remote file changed under it.
    bool RestartedForChange() const { return m_changeRestarted; }
    // The end of the transfer has been reported (or is held back until its last save is over);
    // an Abort after it records nothing more, so a file the owner has since set aside gets no
    // state file beside it again.
    bool Ended() const { return m_ended; }

    // Every flush and state save runs on a thread of its own, also the last one of a transfer
    // that is aborted or freed. These wait for such saves, of one state file or of all, for at
    // most `ms` milliseconds; true when none is left. The process waits for them at its normal
    // exit; a program that ends otherwise calls WaitForStateSaves first.
    static bool WaitForStateSaves(int ms);
    static bool WaitForStateSaves(const QString& stateFileName, int ms);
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
    // The remote file is larger than MaxLength (`length` bytes, or at least that many): every
    // request stops and the transfer ends with TooLargeCode. True when it was, so callers return.
    bool RefuseTooLarge(std::int64_t length);
    // The writer's thread found a write failing; reported on the loop.
    void WriteFailed(const TFileWriter::Failure& failure);
    // The writer has caught up: the parts read the network again.
    void WriterDrained();
    void AllPartsDone(int code, const QString& text);
    // The remote file is not the one the parts began with: the first time the transfer starts
    // over from byte 0, the next time it ends as a failed attempt.
    void RemoteChanged(TMyHttpCli& part, const QString& why);
    // Reports the end to the owner, once no save of this transfer is running any more.
    void ReportEnd(int code, const QString& text, bool allDoneTrace);
    void DeliverPendingEnd();
    // A chunked answer brought the whole file: its length is now known.
    void StreamLengthKnown(TMyHttpCli& part);
    void SwitchToOneStream();
    void TimerTick();
    // The periodic save: the flush to disk and the state file's rewrite run on a thread of their
    // own, so a slow disk never holds the loop. At most one runs at a time. The last save takes
    // the file stream with it and closes it there.
    // The save waits for the writer to have written every byte its counts take in; the last one
    // also ends the writer. `saveState` false: only the writer is ended and the file closed.
    // `trimTo` >= 0: the file is cut to that size first when it is longer.
    void FlushAndSaveInBackground(bool last, bool saveState = true, std::int64_t trimTo = -1);
    // Background save number `serial` has finished: delivers a transfer end that waited for it.
    void BackgroundSaveDone(unsigned serial);
    // Waits for a background save still running and reports its failure, if any; every save
    // on this thread and every read of the state file comes after it.
    void WaitForBackgroundSave();
    bool CountsConsistent();
    // The counts to save as they stand when the save is asked for.
    struct StateSnapshot {
        struct Part {
            int index = 0;
            std::int64_t start = 0, end = 0, count = 0, need = -1;
            QString url;
        };
        QString url;
        std::int64_t contentLength = 0;
        std::int64_t totalCount = 0;
        QString validator;
        std::vector<Part> parts;
    };
    StateSnapshot TakeSnapshot();
    // Counts cut to what the writer really wrote, after a failed write.
    static void KeepWrittenOnly(StateSnapshot& snapshot, const TFileWriter& writer);
    static std::vector<TIniFile::Entry> StateEntries(const StateSnapshot& snapshot);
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
    bool m_changeRestarted = false;
    bool m_ended = false;
    // errno of a failed background flush, else 0; minus the errno of a state file that could
    // not be written.
    std::shared_future<int> m_backgroundSave;
    // How a save's thread reaches this object; cleared when the object goes, so a save that
    // outlives it tells no one.
    struct SaveNotice;
    std::shared_ptr<SaveNotice> m_saveNotice;
    // Null when no thread could be had: then the bytes are written here as they come.
    std::shared_ptr<TFileWriter> m_writer;
    // Ended by the last save; kept for the counts of later saves.
    bool m_writerClosed = false;
    // The parts do not read the network while the writer is over its budget.
    bool m_readPaused = false;
    std::int64_t m_prevWritten = 0;
    // The end of the transfer, held back until the last flush has finished.
    struct PendingDone {
        int code = 0;
        QString text;
        bool allDoneTrace = false;
    };
    std::optional<PendingDone> m_pendingDone;
    unsigned m_saveSerial = 0;
    // The latest save whose thread has told of its end.
    unsigned m_noticedSerial = 0;
};
