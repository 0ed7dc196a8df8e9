/*
 * Provides a per-user runtime folder when the environment lacks one, making it under a temporary
 * root and exporting it as XDG_RUNTIME_DIR.
 */
#include "RuntimeDir.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder that only this user can enter and that is no link someone else planted.
bool PrivateFolder(const QByteArray& path)
{
    struct stat info{};
    // lstat refuses a link instead of following it. Group or other access bits are then removed,
    // and the check fails if chmod fails.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QByteArray EnsureRuntimeDir(const QByteArray& tempRoot)
{
    const QByteArray given = qgetenv("XDG_RUNTIME_DIR");
    if (!given.isEmpty())
        return given;
    QByteArray root = tempRoot;
    if (root.isEmpty())
        root = qgetenv("TMPDIR");
    if (root.isEmpty())
        root = "/tmp";
    // Trailing slashes are removed so the join does not double them: /tmp/ with uid 1000 gives
    // /tmp/norvik-runtime-1000.
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    const QByteArray folder = root + "/norvik-runtime-" + QByteArray::number(::geteuid());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!PrivateFolder(folder))
        return {};
    qputenv("XDG_RUNTIME_DIR", folder);
    return folder;
}
