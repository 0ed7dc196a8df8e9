#include "Log.h"
#include "AppFrame.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A writer in another process holds the lock only for one append; give up on the line after this.
constexpr int kLockWaitMs = 2000;

bool LockWithin(int fd, int waitMs)
{
    for (int waited = 0;; ++waited) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (waited >= waitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

} // namespace

QString LogFolder()
{
    const TAppFrame frame;
    return frame.CommonAppDataDir + QStringLiteral("/Norvik/TMKDownloader/");
}

QString LogLine(const QString& Msg, const QString& stamp)
{
    if (Msg.isEmpty())
        return {};
    if (Msg == QLatin1String("="))
        return QString(31, QLatin1Char('='));
    return stamp + QLatin1Char(' ') + Msg;
}

// The log is appended in place under an exclusive lock that other processes honour too, so
// overlapping writers lose no line and a call costs the same whatever the size of the file.
// The result is the file the classic read-whole-file-and-rewrite scheme would leave: a last line
// without its line end gets one before the new line is added.
void WriteLog(const QString& Msg, const QString& FileName)
{
    static std::mutex processLock;
    try {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss zzz"));
        const QByteArray line = (LogLine(Msg, stamp) + QStringLiteral("\r\n")).toUtf8();
        const QString folder = LogFolder();
        if (!QDir(folder).exists())
            QDir().mkpath(folder);

        std::lock_guard guard(processLock);
        const QByteArray path = QFile::encodeName(folder + FileName);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        if (LockWithin(fd, kLockWaitMs)) {
            struct stat st{};
            QByteArray bytes = line;
            char last = '\n';
            if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1
                && last != '\n' && last != '\r')
                bytes.prepend("\r\n");
            WriteAll(fd, bytes);
            flock(fd, LOCK_UN);
        }
        ::close(fd);
    } catch (...) {
        // A log line is never worth a failure of the caller.
    }
}
