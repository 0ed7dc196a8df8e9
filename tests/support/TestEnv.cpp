/*
 * Keeps environment changes and folders to one test. ScopedEnv notes each variable's prior state
 * on its first change and restores it on destruction. TestFolders uses it to point the three
 * NORVIK folder variables into its own QTemporaryDir. The file helpers flush the log before they
 * read, and MountNamespaceRefusal checks once whether unshare can mount a private tmpfs.
 */
#include "support/TestEnv.h"

#include "common/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <unistd.h>

ScopedEnv::~ScopedEnv()
{
    // Each touched variable gets its saved value back, or is unset again if it was unset before.
    for (const auto& [name, saved] : m_saved) {
        if (saved.first)
            qputenv(name.constData(), saved.second);
        else
            qunsetenv(name.constData());
    }
}

void ScopedEnv::Save(const char* name)
{
    // Only the first change is noted, so two Sets and then destruction restore the value from
    // before the first Set.
    if (m_saved.count(name))
        return;
    // The flag tells an unset variable apart from one set to an empty value.
    m_saved[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
}

void ScopedEnv::Set(const char* name, const QString& value)
{
    Save(name);
    qputenv(name, value.toLocal8Bit());
}

void ScopedEnv::Unset(const char* name)
{
    Save(name);
    qunsetenv(name);
}

TestFolders::TestFolders()
{
    env.Set("NORVIK_COMMON_APPDATA", CommonAppData());
    env.Set("NORVIK_APPDATA", AppData());
    env.Set("NORVIK_COMMON_ROOT", Path(QStringLiteral("shared")));
}

TestFolders::~TestFolders()
{
    FlushLog();
}

QByteArray TestFolders::ReadAll(const QString& path)
{
    // What this process logged before the read is in its file, as a reader in another process
    // would find it once the lines have been written.
    FlushLog();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TestFolders::WriteAll(const QString& path, const QByteArray& bytes)
{
    // Creates any missing parent folders first; if that fails, the open below fails too.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString MountNamespaceRefusal()
{
    // Worked out once, on the first call and safe across threads as a static local; later calls
    // return the stored reason.
    static const QString refusal = [] {
        if (::geteuid() != 0)
            return QStringLiteral("a private mount namespace needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            return QStringLiteral("unshare is not installed");
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                     QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("mount -t tmpfs norvik-probe /mnt")});
        // A probe still running after 30 seconds is killed and reported as a refusal.
        if (!probe.waitForFinished(30000)) {
            probe.kill();
            probe.waitForFinished();
            return QStringLiteral("unshare --mount did not end");
        }
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return QStringLiteral("no private mount namespace with a tmpfs here: ")
                + QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
        // Empty means a private mount namespace with a tmpfs is available.
        return QString();
    }();
    return refusal;
}
