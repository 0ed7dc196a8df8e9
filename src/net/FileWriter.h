#pragma once
// The received bytes of one transfer, written to its file by a thread of their own in the order
// they were handed over, so a slow disk never holds the loop that reads the network. The caller
// keeps the bytes in flight within a budget by no longer reading the network while the writer is
// behind (see InFlight and OnDrained).
//
// After the first failed write nothing more is written; what was handed over from then on is
// remembered as not written, so a state save can count only the bytes that really are in the
// file (WrittenCount).
#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class TFileWriter : public std::enable_shared_from_this<TFileWriter> {
public:
    struct Failure {
        int error = 0; // errno of the failed write
        std::int64_t offset = 0;
        int part = 0;
    };

    // Takes ownership of `fd` (a descriptor of the file open for writing) and starts the thread.
    // `onDrained` runs on the writer's thread when the bytes in flight fall to half of
    // `budget` after InFlight() had reached it; `onFailed` runs there once, after the first
    // failed write. Both are to post to the owner's thread, never to do the work there.
    static std::shared_ptr<TFileWriter> Start(int fd, std::int64_t budget, std::function<void()> onDrained,
                                              std::function<void(Failure)> onFailed);
    ~TFileWriter();
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    // Hands bytes over; never waits. Returns the job's number, which WaitWritten takes.
    std::uint64_t Write(int part, std::int64_t offset, QByteArray bytes);
    // The number of the latest job handed over (0: none).
    std::uint64_t LastJob() const;
    // Bytes handed over and not yet written (or dropped).
    std::int64_t InFlight() const;
    bool OverBudget() const { return InFlight() >= m_budget; }
    // Bytes written so far, for the stall watchdog: a transfer whose disk is behind is not stalled.
    std::int64_t WrittenTotal() const;

    // Waits until every job up to `job` has been written or dropped; not on the GUI thread.
    void WaitWritten(std::uint64_t job);
    // No more jobs: the thread writes what it has, closes its descriptor and ends. Never waits.
    void Close();
    // Close, then waits for the thread to have closed the descriptor; not on the GUI thread.
    void CloseAndWait();
    // Ready once the thread has ended and the descriptor is closed.
    std::shared_future<int> Ended() const { return m_endedFuture; }

    bool Failed() const;
    Failure FirstFailure() const;
    // The part of `count` bytes from `begin` that really are in the file: cut at the first byte
    // that was handed over but not written. Only meaningful for jobs already processed.
    std::int64_t WrittenCount(std::int64_t begin, std::int64_t count) const;

private:
    TFileWriter(int fd, std::int64_t budget, std::function<void()> onDrained, std::function<void(Failure)> onFailed);
    void Run();

    struct Job {
        std::uint64_t number = 0;
        int part = 0;
        std::int64_t offset = 0;
        QByteArray bytes;
    };

    const int m_fd;
    const std::int64_t m_budget;
    const std::function<void()> m_onDrained;
    const std::function<void(Failure)> m_onFailed;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // a job or the close for the thread
    std::condition_variable m_done; // progress for WaitWritten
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
};
