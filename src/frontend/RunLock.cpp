#include "RunLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TRunLock::TRunLock(QString folder) : m_path(std::move(folder) + QStringLiteral(".run.lock")) {}

TRunLock::~TRunLock()
{
    // Closing the descriptor lets the lock go; the file stays for the next run.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TRunLock::TryAcquire()
{
    if (m_held)
        return true;
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            m_held = true;
            return true;
        }
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
            // Only the waiters' log line loses the pid.
        }
        return true;
    }
    if (errno != EWOULDBLOCK) {
        m_held = true; // a file system without locks: go on as before
        return true;
    }
    return false;
}

qint64 TRunLock::HolderPid() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.read(32).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}
