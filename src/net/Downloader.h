#pragma once
// One remote file fetched to one local path, with retries, stall restarts and the fall-backs
// from a direct connection to the system proxy and then to a proxy the owner supplies. The
// owner hears once how it ended: OnFinish(Success, Code, FileName) with code
//   0 done, 1 stalled with no retries left, 2 every attempt failed, 5 the local file could not be
//   opened or written (disk full, read-only, quota): no further attempt is made after a write failure,
//   6 the remote file is larger than MaxLength: refused as it arrives, never asked for again.
// Every trace line of the transfer goes to Downloader.log.
#include "MultipartHttpDownloader.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

// Raised by Start for a missing file name or URL.
class EDownloaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDownloader {
public:
    TDownloader();
    ~TDownloader();
    TDownloader(const TDownloader&) = delete;
    TDownloader& operator=(const TDownloader&) = delete;

    // Events; unassigned ones are skipped. The owner may free the downloader inside OnFinish
    // and OnTryProxyFailed.
    // Bytes so far, percent of the remote size (0 until known), bits per millisecond, days.
    std::function<void(std::int64_t TotalCount, double PercentDone, double CurSpeed, double ElapsedTime)> OnProgress;
    std::function<void(TDownloader& Sender)> OnTryProxyFailed;
    std::function<void(bool Success, int Code, const QString& FileName)> OnFinish;
    // OnFinish is raised only once the transfer's file is closed and its saves are over: nothing
    // holds the file open for writing when the owner hands it on (to be checked or started).

    int MaxRetry = 3;
    int RetryCount = 0;
    int PartCount = 4;
    QString URL;
    int ErrorCode = 0;
    QString LastMessage;
    QString FileName;
    bool Stopped = false;
    std::uint8_t ProxyMode = 0; // 0 direct, 1 system proxy, 2 configured proxy
    QString ProxyHost;
    QString ProxyPortText;
    QString ProxyUser;
    QString ProxyPassword;

    // What differs between the programs: when true a fresh local file that cannot be created
    // ends the download with code 5 instead of raising out of Start.
    bool CreateFailureIsCode5 = false;

    // Handed to every transfer; the defaults are the programs' own.
    std::uint32_t TimeOutMs = 30000;
    int TimerIntervalMs = 500;
    int RestartPauseMs = 200;
    int MaxRestartPauseMs = 5000;
    int SaveIntervalMs = 1000;
    // A connection not established within this bound fails the attempt, which moves the ladder on.
    int ConnectTimeOutMs = 15000;
    // Each new attempt of the ladder waits: RetryPauseMs before the first retry, twice as long
    // before each further one, at most MaxRetryPauseMs.
    int RetryPauseMs = 500;
    int MaxRetryPauseMs = 2000;
    // A remote file larger than this many bytes is refused (code 6) as soon as its size is known or
    // its bytes pass the bound; 0: no bound.
    std::int64_t MaxLength = 0;
    // False: no state file is written or read, and every attempt fetches the whole file anew; for
    // files that must never be pieced together from an earlier fetch (a product list).
    bool KeepsState = true;

    // FileName / Url: an argument of two or more characters replaces the stored value, a
    // shorter one keeps it. Throws EDownloaderError "Save File Name is Empty!" or
    // "URL is Empty!" when no value is left, and "URL is not an http or https URL!" (with a
    // log line naming it) for any other scheme, before anything is created.
    void Start(const QString& FileName, const QString& Url);
    void Stop();
    void RetryWithProxy();
    std::int64_t GetContentLength() const;

    // The current transfer (none before Start); for inspection.
    const TMultipartHttpDownloader* Transfer() const { return m_transfer.get(); }

private:
    struct DeferredDelete {
        void operator()(TMultipartHttpDownloader* t) const;
    };
    using TransferPtr = std::unique_ptr<TMultipartHttpDownloader, DeferredDelete>;

    bool PrepareTransfer();
    void Discard(TransferPtr transfer);
    void Restart();
    // The next attempt, after the pause its place in the ladder asks for.
    void ScheduleRestart();
    // Remembers what a transfer learnt about the server that later attempts must know.
    void LearnFrom(const TMultipartHttpDownloader& transfer);
    // The failure of an attempt in words: the HTTP status or the cause, the URL and the proxy.
    QString FailureText(int Code, const QString& Text) const;
    void TraceLine(const QString& Msg, int Code);
    void TransferDone(int Code, const QString& Text);
    void TimedOut();
    void Statistics();
    bool Finish(bool Success, int Code);
    // Whether the object that `life` came from still exists; never touches the object itself.
    static bool Alive(const std::weak_ptr<int>& life) { return !life.expired(); }
    bool OpenFailed(const QString& error, const std::weak_ptr<int>& life);

    TransferPtr m_transfer;
    double m_bestPercent = 0;
    // The server's validator changed under a transfer: later attempts send no If-Range.
    bool m_validatorUnstable = false;
    // The proxy of the current attempt, for log lines.
    QString m_proxyText = QStringLiteral("none (direct connection)");
    QTimer m_retryTimer;
    // Expires with the object, so code that raised an event can tell whether the owner freed it.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
