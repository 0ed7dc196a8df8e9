#pragma once
// Fetches one HTTP resource into an open file with several ranged requests in parallel, keeps
// statistics, watches for a stall and records its progress in a state file (TTransferStateFile)
// from which a later transfer of the same file resumes.
//
// Memory: what the parts have received and the disk has not yet taken stays within WriteBudget
// (the parts stop reading the network beyond it), and each part's reply holds at most its read
// buffer (THttpCli::ReadBufferSize); the blocks the replies hand over are written as they are,
// without a copy of ours.
#include "FileStream.h"
#include "FileWriter.h"
#include "MyHttpCli.h"
#include "TransferState.h"
#include "TunnelCheck.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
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

    // The open local file. The transfer owns it from the moment it is handed over. While the
    // parts run, the file's writes, checkpoints and close belong to one writer thread with a
    // descriptor of its own (see FileWriter.h); every state save counts only bytes it has written.
    std::unique_ptr<TFileStream> FileStream;
    // Received bytes not yet written: beyond this the parts stop reading the network until the
    // writer has caught up to half of it.
    std::int64_t WriteBudget = 2 * 1024 * 1024;
    // What the parts' replies may hold together (each at most 512 KiB, at least 64 KiB): beyond
    // it a part's socket is no longer read until the transfer has taken the bytes.
    std::int64_t ReadBudget = 2 * 1024 * 1024;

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
    // While parts run, the file is flushed and the state saved this often; the first time as
    // soon as FirstSaveMs have passed since the parts started and bytes have come, so a transfer
    // killed early loses little.
    int SaveIntervalMs = 1000;
    int FirstSaveMs = 500;
    // How long the tunnel check may wait for the proxy before the transfer goes on without it.
    int TunnelCheckMs = 10000;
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
    // Frees this transfer on a later turn of the loop once its writer has closed the file (when
    // there is no writer, at once), so an owner lets go of it without waiting for the disk. The
    // file is closed first if that was not asked for yet. Safe from inside its own events.
    void DeleteWhenClosed();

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

    // The flushes and state saves run on the writer's thread, also the last one of a transfer that
    // is aborted; freeing a transfer waits for its writer to have finished them (DeleteWhenClosed
    // does not). This waits at
    // most `ms` milliseconds for the writers of every transfer that has been aborted or has ended
    // (see TFileWriter::WaitForClosing); true when none is left. A program that ends without
    // freeing its transfers calls it first.
    static bool WaitForStateSaves(int ms);
    // Waits at most `ms` for this transfer's writes and checkpoints asked for so far; true when
    // none is left. Blocks: for tests and tools.
    bool WaitForDisk(int ms);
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
    void PartDocData(TMyHttpCli& part, QByteArray chunk);
    void PartLocationChange(TMyHttpCli& part);
    void PartRequestDone(TMyHttpCli& part, int err);
    void RestartPart(TMyHttpCli& part);
    void FileFailed(int err);
    // The remote file is larger than MaxLength (`length` bytes, or at least that many): every
    // request stops and the transfer ends with TooLargeCode. True when it was, so callers return.
    bool RefuseTooLarge(std::int64_t length);
    // Every part stops, its events unhooked; what is in flight is dropped.
    void StopParts();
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
    // A checkpoint: queued to the writer behind the bytes its counts take in, which it flushes to
    // the disk before it replaces the state file, so a slow disk never holds the loop. At most
    // one periodic checkpoint waits in the queue. The last one also ends the writer and closes
    // the file. `saveState` false: only the writer is ended and the file closed. `trimTo` >= 0:
    // the file is cut to that size first when it is longer. Without a writer thread all of it
    // happens here.
    void Checkpoint(bool last, bool saveState = true, std::int64_t trimTo = -1);
    // The writer has done a checkpoint (the last one, the close, when `last`).
    void CheckpointDone(int result, bool last);
    void ReportSaveResult(int result);
    bool CountsConsistent();
    // The counts to save as they stand when the save is asked for.
    TTransferStateFile::Record TakeSnapshot();
    // Posts `call` to this object's thread; safe from the writer's thread.
    void Post(std::function<void(TMultipartHttpDownloader&)> call);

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
    // Null when no thread could be had: then the bytes are written here as they come.
    std::unique_ptr<TFileWriter> m_writer;
    // Told to close by the last checkpoint; kept for its counts. Ended: it has closed the file.
    bool m_writerClosed = false;
    bool m_writerEnded = false;
    // Freed once the writer has closed the file.
    bool m_deleteWhenClosed = false;
    // A periodic checkpoint is in the writer's queue.
    bool m_checkpointQueued = false;
    // The first checkpoint of these parts has been asked for.
    bool m_firstSaveDone = false;
    // The bytes the parts had when they started (kept from an earlier run).
    std::int64_t m_loadedCount = 0;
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
};
