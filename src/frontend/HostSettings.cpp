/*
 * Reads proxy and language values from the host's settings files through ReadHostIni, which finds
 * the path without regard to case and never creates or changes anything. Each public reader first
 * clears or defaults its outputs, then runs its body inside GuardedValue, so a throwing read is
 * logged and yields false or "English" instead of escaping into the event loop. The V6 file turns
 * its proxy on with a flag, while the V7 file picks one by a method number that can defer to the
 * system proxy.
 */
#include "HostSettings.h"

#include "GuardedStep.h"

#include "common/AppFrame.h"
#include "common/IniFile.h"
#include "net/SystemProxy.h"
#include "platform/NoCasePath.h"
#include "platform/Trace.h"

#include <QFileInfo>

namespace {

// The host's settings are its own: read as they are, never created, their folders neither, and
// their permissions never touched (TIniFile would do all three). A missing file reads as empty.
TIniLines ReadHostIni(const QString& path)
{
    QStringList lines;
    ReadTextLines(ResolveNoCase(path), lines);
    return TIniLines(lines);
}

} // namespace

QString HostSettingsPath()
{
    return TAppFrame().AppDataDir + QStringLiteral("/Norvik/Tidemark V6/Main.Ini");
}

bool ReadProxySettings(QString& host, QString& port, QString& userName, QString& password)
{
    host.clear();
    port.clear();
    userName.clear();
    password.clear();
    // Because the outputs are cleared first, a missing file or a disabled proxy returns false with
    // all four empty.
    return GuardedValue(QStringLiteral("Reading the host's proxy settings"), false, [&] {
        const QString path = HostSettingsPath();
        // A missing file counts as no proxy without being read; reading it would also give empty
        // lines and the same false.
        if (!QFileInfo::exists(ResolveNoCase(path)))
            return false;
        const TIniLines ini = ReadHostIni(path);
        const QString section = QStringLiteral("Auto Update");
        // An absent key reads as false, so only an explicit EnableProxy turns the proxy on.
        const bool enabled = ini.ReadBool(section, QStringLiteral("EnableProxy"), false);
        if (enabled) {
            host = ini.ReadString(section, QStringLiteral("Host"), QString());
            port = ini.ReadString(section, QStringLiteral("Port"), QString());
            userName = ini.ReadString(section, QStringLiteral("UserName"), QString());
            password = ini.ReadString(section, QStringLiteral("Password"), QString());
        }
        return enabled;
    });
}

QString HostV7SettingsPath()
{
    return TAppFrame().AppDataDir + QStringLiteral("/Norvik/Tidemark V7/Main.Ini");
}

bool ReadV7ProxySettings(QString& host, QString& port, QString& userName, QString& password)
{
    host.clear();
    port.clear();
    userName.clear();
    password.clear();
    return GuardedValue(QStringLiteral("Reading the host's proxy settings"), false, [&] {
        const QString path = HostV7SettingsPath();
        if (!QFileInfo::exists(ResolveNoCase(path)))
            return false;
        const TIniLines ini = ReadHostIni(path);
        const QString section = QStringLiteral("Auto Update");
        // For example, ProxyMethod=1 takes the system's HTTP proxy and returns true with user name
        // and password still empty. A missing key reads as 0 and returns false.
        switch (ini.ReadInteger(section, QStringLiteral("ProxyMethod"), 0)) {
        case 1:
            GetSystemProxy(QStringLiteral("Http"), host, port);
            return true;
        case 2:
            host = ini.ReadString(section, QStringLiteral("Host"), QString());
            port = ini.ReadString(section, QStringLiteral("Port"), QString());
            userName = ini.ReadString(section, QStringLiteral("UserName"), QString());
            password = ini.ReadString(section, QStringLiteral("Password"), QString());
            return true;
        default:
            return false;
        }
    });
}

namespace {

// A language name from one of the host's settings files, "English" when there is none.
void ReadLanguageSetting(const QString& relativePath, const QString& section, QString& name)
{
    name = QStringLiteral("English");
    // A throw yields the fallback, and a missing file or key yields the read's own default, so the
    // name always ends up set, "English" at worst.
    name = GuardedValue(QStringLiteral("Reading the host's language"), QStringLiteral("English"), [&] {
        const TIniLines ini = ReadHostIni(TAppFrame().AppDataDir + relativePath);
        const QString value = ini.ReadString(section, QStringLiteral("Language"), QStringLiteral("English"));
        Trace(QStringLiteral("Result: ") + value);
        return value;
    });
}

} // namespace

void ReadHostLanguage(QString& name)
{
    // Spelled ".ini" here but ".Ini" for the proxy path; both reach the same file, because
    // ReadHostIni resolves the path without regard to case.
    ReadLanguageSetting(QStringLiteral("/Norvik/Tidemark V6/Main.ini"), QStringLiteral("Main"), name);
}

void ReadSortwellLanguage(QString& name)
{
    // The second program's file keeps its language under a differently named section, [setting].
    ReadLanguageSetting(QStringLiteral("/Norvik/Sortwell 2/config.ini"), QStringLiteral("setting"), name);
}
