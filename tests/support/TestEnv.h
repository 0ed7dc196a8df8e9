#pragma once
// A private temporary folder per test, with the special-folder overrides pointing into it so no
// test ever touches the real application data folders.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <string>

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    void Set(const char* name, const QString& value);
    void Unset(const char* name);

private:
    std::map<QByteArray, std::pair<bool, QByteArray>> m_saved;
    void Save(const char* name);
};

class TestFolders {
public:
    TestFolders();
    // Lets the log write what it was asked for while the folders still exist.
    ~TestFolders();
    QString Root() const { return m_dir.path(); }
    QString CommonAppData() const { return Root() + QStringLiteral("/common"); }
    QString AppData() const { return Root() + QStringLiteral("/appdata"); }
    QString Path(const QString& relative) const { return Root() + QLatin1Char('/') + relative; }
    // The shared log file as WriteLog places it.
    QString LogPath() const { return CommonAppData() + QStringLiteral("/Norvik/TMKDownloader/Downloader.log"); }

    // Waits for the lines this process has asked the log for before it reads.
    static QByteArray ReadAll(const QString& path);
    static bool WriteAll(const QString& path, const QByteArray& bytes);

    ScopedEnv env;

private:
    QTemporaryDir m_dir;
};

// Why this process cannot have a private mount namespace with a tmpfs of its own (unshare
// --mount --propagation private, as root): not root, no unshare, or refused as in a plain chroot
// or a container. Empty when it can. Probed once per process; tests that need one skip with it.
QString MountNamespaceRefusal();

// A parameterised test's name for a file of a table: every character other than a letter or a
// digit becomes "_".
inline std::string FileTestName(const QString& fileName)
{
    std::string name = fileName.toStdString();
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    return name;
}
