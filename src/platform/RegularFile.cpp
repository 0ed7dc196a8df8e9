#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString KindReason(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a regular file");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a regular file");
    return QStringLiteral("not a regular file");
}

} // namespace

bool OpenRegularFile(QFile& file, const QString& path, QString* reason)
{
    // Without O_NONBLOCK the open of a pipe blocks until a writer appears; with it the open
    // returns at once and the kind of file is judged on the descriptor, not on the name, so a
    // file swapped between a check and the open cannot slip through.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (reason)
            *reason = errno == ENOENT
                ? QStringLiteral("cannot be read (a missing file or a broken link)")
                : QStringLiteral("cannot be opened: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (reason)
            *reason = KindReason(info.st_mode);
        ::close(fd);
        return false;
    }
    // Regular files never block, but later reads should not see the flag either.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (reason)
            *reason = QStringLiteral("cannot be opened for reading");
        ::close(fd);
        return false;
    }
    return true;
}

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& reason)
{
    bytes.clear();
    QFile file;
    if (!OpenRegularFile(file, path, &reason))
        return false;
    // In pieces, so a bound far above the file's size allocates no more than the file needs.
    constexpr qint64 Piece = 64 * 1024;
    while (bytes.size() <= maxBytes) {
        const qint64 want = std::min(Piece, maxBytes + 1 - qint64(bytes.size()));
        const QByteArray piece = file.read(want);
        if (piece.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                reason = QStringLiteral("cannot be read: ") + file.errorString();
                bytes.clear();
                return false;
            }
            return true;
        }
        bytes += piece;
    }
    reason = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    bytes.clear();
    return false;
}
