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

bool TFileStream::Open(const QString& path, bool Truncate, QString& error)
{
    Close();
    const QByteArray name = path.toLocal8Bit();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (Truncate)
        flags |= O_TRUNC;
    do
        m_fd = ::open(name.constData(), flags, 0644);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool TFileStream::WriteAt(std::int64_t offset, const char* data, std::int64_t count)
{
    if (m_fd < 0)
        return false;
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
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
}
