/*
 * A background thread owns one file descriptor and performs the jobs queued to it strictly in
 * order: positioned writes, checkpoints that sync the data and write a state record, and a final
 * close that may trim the file, save a record and close the descriptor. Other threads follow
 * progress by job numbers: WaitWritten and WaitIdle block on m_done until the thread has processed
 * a number. The bytes queued but not yet written are weighed against a budget; once they reach it,
 * onDrained fires when they fall back to half. After the first failed write, later writes are
 * skipped and their ranges kept as dropped, so a record saved afterwards counts only bytes that
 * reached the file. A process-wide count of writers still closing lets WaitForClosing wait for
 * every such thread.
 */
#include "FileWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The number of writers told to close whose thread has not closed the file yet.
struct ClosingCount {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

ClosingCount& ClosingWriters()
{
    static ClosingCount closing;
    return closing;
}

} // namespace

bool TFileWriter::WaitForClosing(int ms)
{
    ClosingCount& closing = ClosingWriters();
    std::unique_lock lock(closing.mutex);
    // False when the time runs out while some writer has still not closed its file.
    return closing.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return closing.count == 0; });
}

std::unique_ptr<TFileWriter> TFileWriter::Start(int fd, std::int64_t budget, std::function<void()> onDrained,
                                                std::function<void(Failure)> onFailed)
{
    std::unique_ptr<TFileWriter> writer(new TFileWriter(fd, budget, std::move(onDrained), std::move(onFailed)));
    try {
        writer->m_thread = std::thread([w = writer.get()] { w->Run(); });
    } catch (const std::system_error&) {
        ::close(fd);
        writer->m_threadEnded = true;
        writer->m_endPromise.set_value(0);
        return nullptr;
    }
    return writer;
}

TFileWriter::TFileWriter(int fd, std::int64_t budget, std::function<void()> onDrained,
                         std::function<void(Failure)> onFailed)
    : m_fd(fd)
    , m_budget(std::max<std::int64_t>(budget, 1))
    , m_onDrained(std::move(onDrained))
    , m_onFailed(std::move(onFailed))
    , m_endedFuture(m_endPromise.get_future().share())
{
}

TFileWriter::~TFileWriter()
{
    if (!m_thread.joinable())
        return;
    // This queues a close and joins the thread, so every job queued earlier is done and the
    // descriptor closed before the object goes. If a close was already queued, none is added, and
    // the join waits for that one.
    Close();
    m_thread.join();
}

void TFileWriter::Queue(Job job)
{
    {
        const std::lock_guard lock(m_mutex);
        // Once a close is queued, every later job is dropped without notice.
        if (m_closing)
            return;
        job.number = ++m_lastJob;
        if (job.kind == Job::Kind::Write) {
            m_inFlight += job.bytes.size();
            if (m_inFlight >= m_budget)
                m_overBudgetSeen = true;
        } else if (job.kind == Job::Kind::Close) {
            m_closing = true;
            // The count rises under m_mutex together with the flag, so a writer is counted from
            // the moment it is told to close; Run lowers it again just before its thread ends.
            const std::lock_guard count(ClosingWriters().mutex);
            ++ClosingWriters().count;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::uint64_t TFileWriter::Write(int part, std::int64_t offset, QByteArray bytes)
{
    Job job;
    job.part = part;
    job.offset = offset;
    job.bytes = std::move(bytes);
    Queue(std::move(job));
    return LastJob();
}

void TFileWriter::Checkpoint(Save save, Done done)
{
    Job job;
    job.kind = Job::Kind::Checkpoint;
    job.save = std::move(save);
    job.done = std::move(done);
    Queue(std::move(job));
}

void TFileWriter::Close(std::int64_t trimTo, std::optional<Save> save, Done done)
{
    Job job;
    job.kind = Job::Kind::Close;
    job.offset = trimTo;
    job.save = std::move(save);
    job.done = std::move(done);
    Queue(std::move(job));
}

void TFileWriter::CloseAndWait()
{
    Close();
    m_endedFuture.wait();
}

bool TFileWriter::Closing() const
{
    const std::lock_guard lock(m_mutex);
    return m_closing;
}

std::uint64_t TFileWriter::LastJob() const
{
    const std::lock_guard lock(m_mutex);
    return m_lastJob;
}

std::int64_t TFileWriter::InFlight() const
{
    const std::lock_guard lock(m_mutex);
    return m_inFlight;
}

std::int64_t TFileWriter::WrittenTotal() const
{
    const std::lock_guard lock(m_mutex);
    return m_written;
}

void TFileWriter::WaitWritten(std::uint64_t job)
{
    std::unique_lock lock(m_mutex);
    // Thread end also releases the wait, so no wait outlasts the close, even for a number that was
    // never processed.
    m_done.wait(lock, [&] { return m_lastProcessed >= job || m_threadEnded; });
}

bool TFileWriter::WaitIdle(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_lastProcessed >= m_lastJob || m_threadEnded; });
}

bool TFileWriter::Failed() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure.error != 0;
}

TFileWriter::Failure TFileWriter::FirstFailure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

std::int64_t TFileWriter::WrittenCount(std::int64_t begin, std::int64_t count) const
{
    const std::lock_guard lock(m_mutex);
    // Only the bytes before the first dropped range count. For example, with begin 100 and count
    // 50 (cut 150), a dropped range [120, 200) gives 20, and a dropped range [80, 110) gives 0.
    std::int64_t cut = begin + count;
    for (const auto& [from, to] : m_dropped)
        if (to > begin && from < cut)
            cut = std::max(from, begin);
    return cut - begin;
}

int TFileWriter::Record(Save& save)
{
    // The data is synced before the record is written, so a record never claims bytes that are not
    // yet on the disk. A failed sync returns a positive errno, a failed state file a negative one.
    if (::fdatasync(m_fd) != 0)
        return errno != 0 ? errno : EIO;
    if (Failed()) {
        TTransferStateFile::Record& record = save.record;
        for (TTransferStateFile::Part& part : record.parts) {
            const std::int64_t written = WrittenCount(part.start, part.count);
            // downloadedSize loses exactly the bytes taken off each part.
            record.downloadedSize -= part.count - written;
            part.count = written;
        }
    }
    if (!TTransferStateFile(save.stateFile).Write(save.record))
        return -(errno != 0 ? errno : EIO);
    return 0;
}

void TFileWriter::Run()
{
    for (;;) {
        Job job;
        bool skip = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_jobs.empty(); });
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            skip = m_failure.error != 0;
        }
        if (job.kind != Job::Kind::Write) {
            int result = 0;
            const bool closing = job.kind == Job::Kind::Close;
            // A negative trimTo asks for no trim, and a file no longer than the bound is left
            // alone.
            if (closing && job.offset >= 0) {
                // An older, longer file under the same name keeps no bytes beyond the resource.
                struct stat st {};
                if (::fstat(m_fd, &st) == 0 && st.st_size > job.offset && ::ftruncate(m_fd, off_t(job.offset)) != 0)
                    result = errno != 0 ? errno : EIO;
            }
            // No record is written when the trim failed.
            if (job.save && result == 0)
                result = Record(*job.save);
            // The descriptor is closed even after an earlier step failed; result keeps the first
            // error.
            if (closing && ::close(m_fd) != 0 && result == 0)
                result = errno != 0 ? errno : EIO;
            {
                const std::lock_guard lock(m_mutex);
                m_lastProcessed = job.number;
                if (closing)
                    m_threadEnded = true;
            }
            m_done.notify_all();
            // done runs on the writer thread, outside the lock, with 0 or the error code.
            if (job.done)
                job.done(result);
            if (closing) {
                m_endPromise.set_value(result);
                ClosingCount& writers = ClosingWriters();
                {
                    const std::lock_guard count(writers.mutex);
                    --writers.count;
                }
                writers.changed.notify_all();
                return;
            }
            continue;
        }
        int error = 0;
        if (!skip) {
            const char* data = job.bytes.constData();
            std::int64_t offset = job.offset;
            std::int64_t left = job.bytes.size();
            while (left > 0) {
                const ssize_t n = ::pwrite(m_fd, data, size_t(left), off_t(offset));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    error = n < 0 && errno != 0 ? errno : EIO;
                    break;
                }
                data += n;
                offset += n;
                left -= n;
            }
        }
        const std::int64_t size = job.bytes.size();
        // The block goes back to the allocator here, before the notices.
        job.bytes = QByteArray();
        bool failedNow = false;
        bool drained = false;
        Failure failure;
        {
            const std::lock_guard lock(m_mutex);
            if (skip || error != 0) {
                // A write cut short counts as not written at all.
                m_dropped.emplace_back(job.offset, job.offset + size);
                if (!skip) {
                    // Only the first failure is kept and reported; later writes are skipped and
                    // never fail again.
                    m_failure = Failure{error, job.offset, job.part};
                    failure = m_failure;
                    failedNow = true;
                }
            } else {
                m_written += size;
            }
            m_inFlight -= size;
            m_lastProcessed = job.number;
            // With a budget of 1 MiB that has once been reached, onDrained fires when the queued
            // bytes drop to 512 KiB, then the latch waits for the next overrun.
            if (m_overBudgetSeen && m_inFlight <= m_budget / 2) {
                m_overBudgetSeen = false;
                drained = true;
            }
        }
        m_done.notify_all();
        // The callbacks run on the writer thread after the lock is released.
        if (failedNow && m_onFailed)
            m_onFailed(failure);
        if (drained && m_onDrained)
            m_onDrained();
    }
}
