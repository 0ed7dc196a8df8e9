#include "ListIntegrity.h"

#include "HostSettings.h"
#include "ListKeyBuiltIn.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/NoCasePath.h"
#include "trust/FileSha256.h"
#include "trust/ListSignature.h"
#include "platform/RegularFile.h"

#include <QFileInfo>

namespace {

// A key file is a few hundred bytes; anything near this is not one.
constexpr qint64 MaxKeyFileSize = 64 * 1024;
// The host's settings file is read whole; far larger than any settings file.
constexpr qint64 MaxSettingsFileSize = 1024 * 1024;

// The host's settings are only read: no folder is made for them and no permission of theirs is
// touched, as an ini file opened for writing would.
QString HostKeyPath(const QString& hostSettings)
{
    if (hostSettings.isEmpty() || !QFileInfo::exists(ResolveNoCase(hostSettings)))
        return {};
    QByteArray bytes;
    QString reason;
    if (!ReadRegularFile(ResolveNoCase(hostSettings), MaxSettingsFileSize, bytes, reason))
        return {};
    return TIniLines(DecodeTextLines(bytes))
        .ReadString(QLatin1String(ListKeySection), QLatin1String(ListKeyName), QString())
        .trimmed();
}

bool IsSha256Text(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

} // namespace

QString ListKeySource(const QString& hostSettings)
{
    const QString fromEnvironment = qEnvironmentVariable(ListKeyVariable).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromHost = HostKeyPath(hostSettings);
    if (!fromHost.isEmpty())
        return fromHost;
    if (BuiltInListKey[0] != '\0')
        return QStringLiteral("built in");
    return {};
}

QString ListKeyHostSettings(bool listInProgramFolder)
{
    return listInProgramFolder ? HostV7SettingsPath() : HostSettingsPath();
}

bool ListKeyConfigured(const QString& hostSettings)
{
    return !ListKeySource(hostSettings).isEmpty();
}

bool ReadBoundedFile(const QString& path, qint64 limit, QByteArray& bytes, QString& reason)
{
    QFile file;
    if (!OpenRegularFile(file, ResolveNoCase(path))) {
        reason = QStringLiteral("%1 cannot be read as a regular file").arg(path);
        return false;
    }
    // The size on disk is known before a byte is read: a file far too large costs nothing.
    if (file.size() > limit) {
        reason = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit);
        return false;
    }
    bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        reason = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit);
        return false;
    }
    return true;
}

// The configured key, or null with `reason` set: none configured, or one that cannot be used.
EvpPkeyPtr LoadListKey(const QString& hostSettings, QString& reason)
{
    const QString source = ListKeySource(hostSettings);
    QByteArray pem;
    if (source == QLatin1String("built in"))
        pem = QByteArray(BuiltInListKey);
    else if (!ReadBoundedFile(source, MaxKeyFileSize, pem, reason)) {
        reason = QStringLiteral("the list key ") + reason;
        return nullptr;
    }
    QString error;
    EvpPkeyPtr key = ListSignature::ReadPublicKey(pem, error);
    if (!key)
        reason = QStringLiteral("the list key from %1 cannot be used: %2").arg(source, error);
    return key;
}

QString ListSignaturePath(const QString& listPathOrUrl)
{
    return listPathOrUrl + QStringLiteral(".sig");
}

bool SameFileSha256(const QString& expected, const QString& fileName)
{
    if (expected.isEmpty())
        return true;
    if (!IsSha256Text(expected)) {
        WriteLog(QStringLiteral("SHA-256 mismatch: ") + fileName + QStringLiteral(": the list's sha256 \"") + expected
                 + QStringLiteral("\" is not 64 hexadecimal digits"));
        return false;
    }
    const QString computed = FileSha256Hex(fileName);
    if (computed.compare(expected, Qt::CaseInsensitive) == 0)
        return true;
    WriteLog(QStringLiteral("SHA-256 mismatch: ") + fileName + QStringLiteral(" is ")
             + (computed.isEmpty() ? QStringLiteral("unreadable") : computed) + QStringLiteral(", the list says ")
             + expected);
    return false;
}
