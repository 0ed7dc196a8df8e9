/*
 * Builds Windows-style attribute words from lstat and the file name, and clears the read-only
 * state by granting the owner write permission.
 */
#include "FileAttributes.h"

#include <QFile>
#include <sys/stat.h>

std::uint32_t GetFileAttributes(const QString& path)
{
    struct stat st{};
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || lstat(native.constData(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;

    std::uint32_t attrs = 0;
    if (S_ISLNK(st.st_mode)) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target{};
        // stat follows the link, so a link to a directory gets both the reparse-point and
        // directory bits.
        if (stat(native.constData(), &target) == 0 && S_ISDIR(target.st_mode))
            attrs |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISDIR(st.st_mode)) {
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if ((st.st_mode & S_IWUSR) == 0)
        attrs |= FILE_ATTRIBUTE_READONLY;

    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // Trailing slashes are dropped first: /home/u/.cache/ yields .cache, which is hidden; / yields
    // an empty name.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String(".."))
        attrs |= FILE_ATTRIBUTE_HIDDEN;

    return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

bool SetFileAttributesNormal(const QString& path)
{
    struct stat st{};
    const QByteArray native = QFile::encodeName(path);
    if (lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    if (st.st_mode & S_IWUSR)
        return true;
    // Other mode bits are kept: 0444 becomes 0644.
    return chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}
