#pragma once
// The one owner of a transfer's file on the disk: a thread of its own that works through one
// ordered queue of writes, checkpoints and the close, so a slow disk never holds the loop that
// reads the network and nothing else touches the file while the transfer runs.
//
// Writes take the received blocks as they are (shared, not copied) and drop them once written.
// The caller keeps the bytes in flight within a budget by no longer reading the network while
// the writer is behind (see InFlight and the drained notice).
//
// A checkpoint waits for nothing: it is queued behind the writes whose bytes its counts take in,
// so when the thread reaches it those bytes have been handed to the kernel; it flushes them to
// the disk and only then replaces the state file. A state file therefore never counts a byte the
// file lacks, whenever the process dies.
//
// After the first failed write nothing more is written; what was handed over from then on is
// remembered as not written, and checkpoints count only the bytes that really are in the file.
#include "TransferState.h"

#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TFileWriter {
public:
    struct Failure {
        int error = 0; // errno of the failed write
        std::int64_t offset = 0;
        int part = 0;
    };
    // What a checkpoint records, and where.
    struct Save {
        QString stateFile;
        TTransferStateFile::Record record;
    };
    // A checkpoint's or the close's outcome: 0, the errno of a failed flush or close, or minus the
    // errno of a state file that could not be written (the previous one is then kept).
    using Done = std::function<void(int result)>;

    // Takes ownership of `fd` (a descriptor of the file open for writing) and starts the thread;
    // null when no thread can be had (the descriptor is then closed). `onDrained` runs on the
    // writer's thread when the bytes in flight fall to half of `budget` after InFlight() had
    // reached it; `onFailed` runs there once, after the first failed write. Both, like every
    // Done, are to post to the owner's thread, never to do the work there.
    static std::unique_ptr<TFileWriter> Start(int fd, std::int64_t budget, std::function<void()> onDrained,
                                              std::function<void(Failure)> onFailed);
    // Closes the file if that was not asked for yet and waits for the thread to have worked
    // through its queue (at most the budget's bytes, a flush and a state file) and ended.
    ~TFileWriter();
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    // Hands a block over; never waits. Returns the job's number, which WaitWritten takes.
    std::uint64_t Write(int part, std::int64_t offset, QByteArray bytes);
    // Queues a checkpoint behind every write handed over so far; never waits.
    void Checkpoint(Save save, Done done);
    // Queues the end: the file is cut to `trimTo` bytes when it is longer (trimTo >= 0), flushed
    // and `save` recorded when one is given, and the descriptor closed; nothing is queued after
    // it. Never waits; a second call does nothing.
    void Close(std::int64_t trimTo = -1, std::optional<Save> save = std::nullopt, Done done = nullptr);
    // Close, then waits for the thread to have closed the descriptor; not on the GUI thread.
    void CloseAndWait();
    bool Closing() const;
    // Ready once the thread has closed the descriptor (0, or the errno of a failed close).
    std::shared_future<int> Ended() const { return m_endedFuture; }

    // The number of the latest write handed over (0: none).
    std::uint64_t LastJob() const;
    // Bytes handed over and not yet written (or dropped).
    std::int64_t InFlight() const;
    bool OverBudget() const { return InFlight() >= m_budget; }
    // Bytes written so far, for the stall watchdog: a transfer whose disk is behind is not stalled.
    std::int64_t WrittenTotal() const;
    // Waits until every job up to `job` has been done; not on the GUI thread.
    void WaitWritten(std::uint64_t job);
    // Waits at most `ms` for every job queued so far, checkpoints included; true when none is left.
    bool WaitIdle(int ms);

    // Waits at most `ms` for every writer of the process that has been told to close (by Close or
    // its destructor) to have closed its file; true when none is left. Nothing is kept about the
    // writers but their number. A program that ends without freeing its transfers (_exit) calls
    // it first, and a transfer about to read a state file that a writer of an earlier attempt may
    // still be recording.
    static bool WaitForClosing(int ms);

    bool Failed() const;
    Failure FirstFailure() const;
    // The part of `count` bytes from `begin` that really are in the file: cut at the first byte
    // that was handed over but not written. Only meaningful for jobs already processed.
    std::int64_t WrittenCount(std::int64_t begin, std::int64_t count) const;

private:
    TFileWriter(int fd, std::int64_t budget, std::function<void()> onDrained, std::function<void(Failure)> onFailed);
    void Run();
    // On the thread: flushes the file and records `save`, its counts cut to what was written.
    int Record(Save& save);

    struct Job {
        enum class Kind { Write, Checkpoint, Close } kind = Kind::Write;
        std::uint64_t number = 0;
        int part = 0;
        std::int64_t offset = 0; // a write's place; the close's trim (-1: none)
        QByteArray bytes;
        std::optional<Save> save;
        Done done;
    };
    void Queue(Job job);

    const int m_fd;
    const std::int64_t m_budget;
    const std::function<void()> m_onDrained;
    const std::function<void(Failure)> m_onFailed;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // a job for the thread
    std::condition_variable m_done; // progress for WaitWritten and WaitIdle
    std::deque<Job> m_jobs;
    std::uint64_t m_lastJob = 0;
    std::uint64_t m_lastProcessed = 0;
    std::int64_t m_inFlight = 0;
    std::int64_t m_written = 0;
    bool m_closing = false;
    bool m_threadEnded = false;
    bool m_overBudgetSeen = false;
    Failure m_failure;
    // Byte ranges handed over but not written, after the failure.
    std::vector<std::pair<std::int64_t, std::int64_t>> m_dropped;
    std::promise<int> m_endPromise;
    std::shared_future<int> m_endedFuture;
    std::thread m_thread;
};
