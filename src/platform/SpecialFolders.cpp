/*
 * Maps CSIDL shell-folder identifiers to folders on a Linux desktop. ShellFolderPath first honours
 * NORVIK_* environment overrides. It then falls back to CommonFolder, which picks the XDG data or
 * config home, a Qt standard user location, or a system-wide folder when this process can write
 * it. ShellFolderPath strips trailing slashes from what it returns, while ProgramDir always ends
 * its folder with one.
 */
#include "SpecialFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <unistd.h>

namespace {

QString Env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QString Trimmed(QString path)
{
    // A lone / is kept, so the root does not become an empty text.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString Home()
{
    const QString home = Env("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

QString XdgOr(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = Env(variable);
    // Relative values are ignored, because the XDG base directory rules require absolute paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return Home() + QLatin1Char('/') + fallbackUnderHome;
}

// A shared location when this process may write it (an administrator's run), else the user's.
QString SharedOrUser(const QString& shared, const QString& user)
{
    // access checks the real user's write permission. A shared folder that does not exist counts
    // as not writable.
    return access(QFile::encodeName(shared).constData(), W_OK) == 0 ? shared : user;
}

QString UserDir(QStandardPaths::StandardLocation location, const QString& fallback)
{
    const QString path = QStandardPaths::writableLocation(location);
    return path.isEmpty() ? Home() + QLatin1Char('/') + fallback : path;
}

struct Mapping {
    int csidl;
    const char* overrideName; // sub-folder of NORVIK_COMMON_ROOT
};

// Only these identifiers take part in the NORVIK_COMMON_ROOT override. Any identifier outside this
// table, other than CSIDL_APPDATA, gets an empty path.
constexpr Mapping kCommon[] = {
    {CSIDL_COMMON_APPDATA, "AppData"},     {CSIDL_COMMON_DESKTOPDIRECTORY, "Desktop"},
    {CSIDL_COMMON_PROGRAMS, "Programs"},   {CSIDL_COMMON_STARTMENU, "StartMenu"},
    {CSIDL_COMMON_FAVORITES, "Favorites"}, {CSIDL_COMMON_STARTUP, "Startup"},
    {CSIDL_COMMON_TEMPLATES, "Templates"}, {CSIDL_COMMON_DOCUMENTS, "Documents"},
    {CSIDL_COMMON_ADMINTOOLS, "AdminTools"}, {CSIDL_COMMON_MUSIC, "Music"},
    {CSIDL_COMMON_PICTURES, "Pictures"},   {CSIDL_COMMON_VIDEO, "Videos"},
};

QString CommonFolder(int csidl)
{
    const QString dataHome = XdgOr("XDG_DATA_HOME", QStringLiteral(".local/share"));
    const QString configHome = XdgOr("XDG_CONFIG_HOME", QStringLiteral(".config"));
    switch (csidl) {
    case CSIDL_COMMON_APPDATA:
        // With XDG_DATA_HOME unset, /var/lib not writable and home /home/u, this gives
        // /home/u/.local/share.
        return SharedOrUser(QStringLiteral("/var/lib"), dataHome);
    case CSIDL_COMMON_DESKTOPDIRECTORY:
        return UserDir(QStandardPaths::DesktopLocation, QStringLiteral("Desktop"));
    case CSIDL_COMMON_PROGRAMS:
    // These three identifiers share one folder of desktop entries.
    case CSIDL_COMMON_STARTMENU:
    case CSIDL_COMMON_ADMINTOOLS:
        return SharedOrUser(QStringLiteral("/usr/share/applications"), dataHome + QStringLiteral("/applications"));
    case CSIDL_COMMON_FAVORITES:
        return dataHome + QStringLiteral("/favorites");
    case CSIDL_COMMON_STARTUP:
        return SharedOrUser(QStringLiteral("/etc/xdg/autostart"), configHome + QStringLiteral("/autostart"));
    case CSIDL_COMMON_TEMPLATES:
        return UserDir(QStandardPaths::TemplatesLocation, QStringLiteral("Templates"));
    case CSIDL_COMMON_DOCUMENTS:
        return UserDir(QStandardPaths::DocumentsLocation, QStringLiteral("Documents"));
    case CSIDL_COMMON_MUSIC:
        return UserDir(QStandardPaths::MusicLocation, QStringLiteral("Music"));
    case CSIDL_COMMON_PICTURES:
        return UserDir(QStandardPaths::PicturesLocation, QStringLiteral("Pictures"));
    case CSIDL_COMMON_VIDEO:
        return UserDir(QStandardPaths::MoviesLocation, QStringLiteral("Videos"));
    }
    return {};
}

} // namespace

QString ShellFolderPath(int csidl)
{
    // NORVIK_APPDATA takes precedence over XDG_CONFIG_HOME, which takes precedence over ~/.config.
    if (csidl == CSIDL_APPDATA) {
        const QString forced = Env("NORVIK_APPDATA");
        return Trimmed(forced.isEmpty() ? XdgOr("XDG_CONFIG_HOME", QStringLiteral(".config")) : forced);
    }
    // NORVIK_COMMON_APPDATA overrides only this identifier. When it is empty, CSIDL_COMMON_APPDATA
    // goes on to the NORVIK_COMMON_ROOT rule below.
    if (csidl == CSIDL_COMMON_APPDATA) {
        const QString forced = Env("NORVIK_COMMON_APPDATA");
        if (!forced.isEmpty())
            return Trimmed(forced);
    }
    const QString root = Env("NORVIK_COMMON_ROOT");
    for (const Mapping& m : kCommon) {
        if (m.csidl != csidl)
            continue;
        // A common root replaces each table entry with a named sub-folder: root /srv/common/ with
        // CSIDL_COMMON_MUSIC gives /srv/common/Music.
        if (!root.isEmpty())
            return Trimmed(root) + QLatin1Char('/') + QLatin1String(m.overrideName);
        return Trimmed(CommonFolder(csidl));
    }
    return {};
}

QString ProgramDir()
{
    // The link /proc/self/exe names the running executable; if it cannot be read, the current
    // directory is used instead.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QString dir = exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
