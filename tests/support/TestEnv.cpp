#include "support/TestEnv.h"

#include "common/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

ScopedEnv::~ScopedEnv()
{
    for (const auto& [name, saved] : m_saved) {
        if (saved.first)
            qputenv(name.constData(), saved.second);
        else
            qunsetenv(name.constData());
    }
}

void ScopedEnv::Save(const char* name)
{
    if (m_saved.count(name))
        return;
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
