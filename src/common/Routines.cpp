#include "Routines.h"

#include "platform/FileAttributes.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString GetSystemDir()
{
    return QStringLiteral("/usr/bin");
}

QString GetTempDir()
{
    QString dir = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

namespace {

// Regular files count their size; symbolic links, devices and folders count 0. A sub-folder is
// entered only when it is a real directory that the owner may write and whose name does not
// begin with ".", mirroring "directory attribute alone" on the original system.
std::int64_t FolderSize(const QByteArray& folder)
{
    DIR* dir = opendir(folder.constData());
    if (!dir)
        return 0;
    std::int64_t total = 0;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st{};
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode) && name[0] != '.' && (st.st_mode & S_IWUSR)) {
            total += FolderSize(folder + '/' + name);
        }
    }
    closedir(dir);
    return total;
}

} // namespace

std::int64_t GetDirSize(const QString& pattern)
{
    for (const QLatin1String wildcard : {QLatin1String("/*.*"), QLatin1String("/*")}) {
        if (pattern.endsWith(wildcard)) {
            QString folder = pattern.left(pattern.size() - wildcard.size());
            if (folder.isEmpty())
                folder = QStringLiteral("/");
            return FolderSize(QFile::encodeName(folder));
        }
    }
    // A plain path names one entry: a file counts its size, a folder that may be entered its tree.
    const QByteArray native = QFile::encodeName(pattern);
    struct stat st{};
    if (lstat(native.constData(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return st.st_size;
    const QString name = QDir::cleanPath(pattern).section(QLatin1Char('/'), -1);
    if (S_ISDIR(st.st_mode) && !name.startsWith(QLatin1Char('.')) && (st.st_mode & S_IWUSR))
        return FolderSize(native);
    return 0;
}

void NewGuidString(QString& guid)
{
    const QUuid id = QUuid::createUuid();
    if (id.isNull())
        return;
    guid = id.toString(QUuid::WithBraces).toUpper();
}
