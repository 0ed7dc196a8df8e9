/*
 * Every open goes through OpenWith, which closes any descriptor already held, opens with
 * close-on-exec, retries when a signal interrupts the call, and records the path and whether the
 * access mode allows writing. The other methods act on that one descriptor and report failure
 * (false, or -1 from Size) while none is open.
 */
#include "FileStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileStream::~TFileStream()
{
    Close();
}

bool TFileStream::OpenWith(const QString& path, int flags, QString& error)
{
    Close();
    const QByteArray name = path.toLocal8Bit();
    do
        m_fd = ::open(name.constData(), flags | O_CLOEXEC, 0644);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_path = path;
    // O_WRONLY and O_RDWR both count as writable; only O_RDONLY leaves WriteAt refusing.
    m_writable = (flags & O_ACCMODE) != O_RDONLY;
    return true;
}

bool TFileStream::Open(const QString& path, bool Truncate, QString& error)
{
    return OpenWith(path, O_WRONLY | O_CREAT | (Truncate ? O_TRUNC : 0), error);
}

bool TFileStream::OpenReadOnly(const QString& path, QString& error)
{
    return OpenWith(path, O_RDONLY, error);
}

bool TFileStream::MakeWritable(QString& error)
{
    if (IsWritable())
        return true;
    if (m_path.isEmpty()) {
        error = QStringLiteral("no file");
        return false;
    }
    // Opened again by its name; a file that has gone meanwhile is not created anew.
    const QString path = m_path;
    // No O_CREAT, so a vanished file fails here. OpenWith has already closed the read-only
    // descriptor by then, so on failure the stream is left closed.
    return OpenWith(path, O_WRONLY, error);
}

bool TFileStream::WriteAt(std::int64_t offset, const char* data, std::int64_t count)
{
    // errno is set so a caller that reads it after a false result sees a cause, as it does for a
    // failed pwrite.
    if (m_fd < 0 || !m_writable) {
        errno = EBADF;
        return false;
    }
    while (count > 0) {
        const ssize_t n = ::pwrite(m_fd, data, size_t(count), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        offset += n;
        count -= n;
    }
    return true;
}

bool TFileStream::Flush()
{
    return m_fd >= 0 && ::fdatasync(m_fd) == 0;
}

std::int64_t TFileStream::Size() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

bool TFileStream::Resize(std::int64_t size)
{
    return m_fd >= 0 && ::ftruncate(m_fd, off_t(size)) == 0;
}

bool TFileStream::Close()
{
    if (m_fd < 0)
        return true;
    // The descriptor is forgotten before close is called, so even a failed close leaves the stream
    // closed, and close is never tried twice on it.
    const int fd = m_fd;
    m_fd = -1;
    m_writable = false;
    return ::close(fd) == 0;
}
