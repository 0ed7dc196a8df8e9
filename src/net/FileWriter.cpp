#include "FileWriter.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unistd.h>

std::shared_ptr<TFileWriter> TFileWriter::Start(int fd, std::int64_t budget, std::function<void()> onDrained,
                                                std::function<void(Failure)> onFailed)
{
    std::shared_ptr<TFileWriter> writer(new TFileWriter(fd, budget, std::move(onDrained), std::move(onFailed)));
    try {
        // The thread keeps the writer alive until it has closed the descriptor.
        std::thread([writer] { writer->Run(); }).detach();
    } catch (const std::system_error&) {
        writer->m_threadEnded = true;
        ::close(fd);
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
    // Only reached once the thread has ended (it holds a reference while it runs), or when it
    // could not be started.
    if (m_endedFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        m_endPromise.set_value(0);
}

std::uint64_t TFileWriter::Write(int part, std::int64_t offset, QByteArray bytes)
{
    std::uint64_t number = 0;
    {
        const std::lock_guard lock(m_mutex);
        number = ++m_lastJob;
        m_inFlight += bytes.size();
        if (m_inFlight >= m_budget)
            m_overBudgetSeen = true;
        m_jobs.push_back(Job{number, part, offset, std::move(bytes)});
    }
    m_wake.notify_one();
    return number;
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
    m_done.wait(lock, [&] { return m_lastProcessed >= job || m_threadEnded; });
}

void TFileWriter::Close()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
}

void TFileWriter::CloseAndWait()
{
    Close();
    m_endedFuture.wait();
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
    std::int64_t cut = begin + count;
    for (const auto& [from, to] : m_dropped)
        if (to > begin && from < cut)
            cut = std::max(from, begin);
    return cut - begin;
}

void TFileWriter::Run()
{
    for (;;) {
        Job job;
        bool skip = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_jobs.empty() || m_closing; });
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            skip = m_failure.error != 0;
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
        bool failedNow = false;
        bool drained = false;
        Failure failure;
        {
            const std::lock_guard lock(m_mutex);
            const std::int64_t size = job.bytes.size();
            if (skip || error != 0) {
                // A write cut short counts as not written at all.
                m_dropped.emplace_back(job.offset, job.offset + size);
                if (!skip) {
                    m_failure = Failure{error, job.offset, job.part};
                    failure = m_failure;
                    failedNow = true;
                }
            } else {
                m_written += size;
            }
            m_inFlight -= size;
            m_lastProcessed = job.number;
            if (m_overBudgetSeen && m_inFlight <= m_budget / 2) {
                m_overBudgetSeen = false;
                drained = true;
            }
        }
        m_done.notify_all();
        job.bytes = QByteArray();
        if (failedNow && m_onFailed)
            m_onFailed(failure);
        if (drained && m_onDrained)
            m_onDrained();
    }
    const int closed = ::close(m_fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    {
        const std::lock_guard lock(m_mutex);
        m_threadEnded = true;
    }
    m_done.notify_all();
    m_endPromise.set_value(closed);
}
