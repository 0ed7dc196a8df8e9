#include "Log.h"
#include "platform/SpecialFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// A writer in another process holds the lock only for one append. Past this bound the lines
// go in without it: O_APPEND still puts them at the end, and no line is dropped for a lock.
std::atomic<int> g_lockWaitMs{2000};

// How long the end of the process waits for the lines still queued.
constexpr int kExitFlushMs = 10000;

// The writer's counts of lines queued and written; changed under its lock, and atomic so that a
// signal handler may read them too.
std::atomic<std::uint64_t> g_linesQueued{0};
std::atomic<std::uint64_t> g_linesWritten{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

bool LockWithin(int fd, int waitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Whole lines for one file, queued by callers.
struct Pending {
    QString folder;
    QString path;
    QByteArray bytes;
};

// Appends in place under an exclusive lock that other processes honour too, so overlapping
// writers lose no line and a call costs the same whatever the size of the file. The result is
// the file the classic read-whole-file-and-rewrite scheme would leave: a last line without its
// line end gets one before the new lines are added.
void Append(Pending& pending)
{
    try {
        if (!QDir(pending.folder).exists())
            QDir().mkpath(pending.folder);
        const QByteArray path = QFile::encodeName(pending.path);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const bool locked = LockWithin(fd, g_lockWaitMs.load());
        struct stat st{};
        char last = '\n';
        if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n' && last != '\r')
            pending.bytes.prepend("\r\n");
        WriteAll(fd, pending.bytes);
        if (locked)
            flock(fd, LOCK_UN);
        ::close(fd);
    } catch (...) {
        // A log line is never worth a failure of anyone else.
    }
}

// One thread per process writes the log; callers only queue their lines, so no caller (the GUI
// thread above all) waits for a lock or a slow disk. Lines reach their file in the order they
// were queued, those queued meanwhile for one file in one write.
class LogWriter {
public:
    static LogWriter& Instance()
    {
        // Never destroyed, so a line from a static destructor still finds it; the queue is
        // drained at exit by the handler registered with the thread.
        static LogWriter* writer = new LogWriter;
        return *writer;
    }

    // `last`: the line is its file's last for this process; later ones go to standard error.
    void Add(Pending pending, bool last = false)
    {
        std::unique_lock lock(m_mutex);
        if (!m_closedPath.isEmpty() && pending.path == m_closedPath) {
            lock.unlock();
            std::fwrite(pending.bytes.constData(), 1, std::size_t(pending.bytes.size()), stderr);
            return;
        }
        if (last) {
            if (m_openRuns > 0)
                --m_openRuns;
            if (m_openRuns == 0)
                m_closedPath = pending.path;
        }
        if (m_direct) {
            // After the exit handler, or in a forked child: the caller writes its own line.
            lock.unlock();
            std::lock_guard file(*m_fileMutex);
            Append(pending);
            return;
        }
        if (!m_thread) {
            try {
                m_thread = std::make_unique<std::thread>([this] { Run(); });
            } catch (...) {
                // No thread to be had: every caller writes its own line, as before.
                m_direct = true;
                lock.unlock();
                std::lock_guard file(*m_fileMutex);
                Append(pending);
                return;
            }
            std::atexit([] { LogWriter::Instance().Stop(kExitFlushMs); });
        }
        m_queue.push_back(std::move(pending));
        ++g_linesQueued;
        m_wake.notify_one();
    }

    void BeginRun()
    {
        std::lock_guard lock(m_mutex);
        ++m_openRuns;
        m_closedPath.clear();
    }

    bool Flush(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t target = g_linesQueued.load();
        const auto done = [&] { return g_linesWritten.load() >= target || m_direct; };
        if (timeoutMs < 0) {
            m_idle.wait(lock, done);
            return true;
        }
        return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }

    // Writes what is queued (within the bound) and ends the thread; later lines go in directly.
    void Stop(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        if (m_direct || !m_thread) {
            m_direct = true;
            return;
        }
        m_stopping = true;
        m_wake.notify_one();
        const bool ended = m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_threadDone; });
        m_direct = true;
        std::unique_ptr<std::thread> thread = std::move(m_thread);
        lock.unlock();
        if (ended) {
            thread->join();
        } else {
            // A write that hangs (a dead network file system) must not hold the process.
            thread->detach();
        }
    }

private:
    LogWriter()
    {
        // A forked child has no writer thread: it writes directly. The queue's lock is held
        // only for moments and is taken around the fork; the file lock may be held through a
        // slow write, so the child gets a fresh one instead of waiting for it.
        pthread_atfork([] { Instance().m_mutex.lock(); },
                       [] { Instance().m_mutex.unlock(); },
                       [] {
                           LogWriter& w = Instance();
                           w.m_queue.clear();
                           // The parent's thread does not exist here, and its lock may be held.
                           (void)w.m_thread.release();
                           (void)w.m_fileMutex.release();
                           w.m_fileMutex = std::make_unique<std::mutex>();
                           w.m_direct = true;
                           w.m_mutex.unlock();
                       });
    }

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty())
                break;
            std::deque<Pending> batch;
            batch.swap(m_queue);
            lock.unlock();
            const std::uint64_t count = batch.size();
            try {
                while (!batch.empty()) {
                    Pending first = std::move(batch.front());
                    batch.pop_front();
                    while (!batch.empty() && batch.front().path == first.path) {
                        first.bytes += batch.front().bytes;
                        batch.pop_front();
                    }
                    std::lock_guard file(*m_fileMutex);
                    Append(first);
                }
            } catch (...) {
                // Out of memory while joining lines: what is left of the batch is lost, the
                // thread goes on.
            }
            lock.lock();
            g_linesWritten += count;
            m_idle.notify_all();
        }
        m_threadDone = true;
        m_idle.notify_all();
    }

    std::mutex m_mutex;       // the queue and the counts
    std::unique_ptr<std::mutex> m_fileMutex = std::make_unique<std::mutex>(); // one append at a time in the process
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Pending> m_queue;
    std::unique_ptr<std::thread> m_thread;
    bool m_stopping = false;
    bool m_threadDone = false;
    bool m_direct = false;
    QString m_closedPath; // the file whose last line has been written
    int m_openRuns = 0;   // runs begun that have not written their last line
};

} // namespace

QString LogFolder()
{
    return ShellFolderPath(CSIDL_COMMON_APPDATA) + QStringLiteral("/Norvik/TMKDownloader/");
}

QString LogLine(const QString& Msg, const QString& stamp)
{
    if (Msg.isEmpty())
        return {};
    if (Msg == QLatin1String("="))
        return QString(31, QLatin1Char('='));
    return stamp + QLatin1Char(' ') + Msg;
}

// The line and its file are settled here, at the time of the call (the folder follows the
// environment of that moment); the writer thread only appends.
namespace {

void QueueLine(const QString& Msg, const QString& FileName, bool last)
{
    try {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss zzz"));
        Pending pending;
        pending.folder = LogFolder();
        pending.path = pending.folder + FileName;
        pending.bytes = (LogLine(Msg, stamp) + QStringLiteral("\r\n")).toUtf8();
        LogWriter::Instance().Add(std::move(pending), last);
    } catch (...) {
        // A log line is never worth a failure of the caller.
    }
}

} // namespace

void WriteLog(const QString& Msg, const QString& FileName)
{
    QueueLine(Msg, FileName, false);
}

void WriteLastLog(const QString& Msg, const QString& FileName)
{
    QueueLine(Msg, FileName, true);
}

void BeginLogRun()
{
    LogWriter::Instance().BeginRun();
}

bool FlushLog(int timeoutMs)
{
    return LogWriter::Instance().Flush(timeoutMs);
}

bool WaitForLogInSignal(int timeoutMs)
{
    const std::uint64_t target = g_linesQueued.load();
    constexpr long kStepMs = 5;
    for (long waited = 0; g_linesWritten.load() < target; waited += kStepMs) {
        if (waited >= timeoutMs)
            return false;
        timespec pause{0, kStepMs * 1000000L};
        nanosleep(&pause, nullptr);
    }
    return true;
}

void SetLogLockWaitMs(int ms)
{
    g_lockWaitMs.store(std::max(0, ms));
}
