#include "PosixInstallerLauncher.h"

#include "CommandLineSplit.h"
#include "Trace.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kRunnerVariable = "NORVIK_WINE";

class PosixProcessHandle final : public IProcessHandle {
public:
    explicit PosixProcessHandle(pid_t pid) : m_pid(pid) {}

    bool IsRunning() override
    {
        if (m_ended)
            return false;
        int status = 0;
        pid_t result;
        do {
            result = waitpid(m_pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0)
            return true;
        // Either our child has ended (and is reaped now), or it is no longer ours to wait for
        // (ECHILD: SIGCHLD ignored, so the system reaped it); both mean it has ended.
        m_ended = true;
        if (result == m_pid && WIFEXITED(status))
            m_exitCode = WEXITSTATUS(status);
        return false;
    }

    std::optional<int> ExitCode() const override { return m_exitCode; }

private:
    pid_t m_pid;
    bool m_ended = false;
    std::optional<int> m_exitCode;
};

bool StartsWithMZ(QFile& file)
{
    char magic[2] = {};
    return file.read(magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// A download arrives without execute permission; the owner's bit is all that running it needs.
void AddOwnerExecuteBit(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (stat(native.constData(), &st) != 0 || (st.st_mode & S_IXUSR))
        return;
    if (chmod(native.constData(), (st.st_mode & 07777) | S_IXUSR) != 0)
        Trace(QStringLiteral("Launch: cannot add the execute bit to %1: %2")
                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
};

} // namespace

QString PosixInstallerLauncher::WindowsRunner()
{
    if (qEnvironmentVariableIsSet(kRunnerVariable)) {
        const QString runner = qEnvironmentVariable(kRunnerVariable);
        // A bare program name is looked up on the PATH as a shell would; a path is taken as is.
        if (!runner.contains(QLatin1Char('/')) && !runner.isEmpty()) {
            const QString found = QStandardPaths::findExecutable(runner);
            return found.isEmpty() ? runner : found;
        }
        return runner;
    }
    return QStandardPaths::findExecutable(QStringLiteral("wine"));
}

QStringList PosixInstallerLauncher::CommandFor(const QString& file, const QString& parameters, QString* error)
{
    const auto fail = [error](const QString& why) {
        Trace(QStringLiteral("Launch: ") + why);
        if (error)
            *error = why;
        return QStringList();
    };
    if (file.isEmpty())
        return fail(QStringLiteral("no installer file given"));
    const QString path = QFileInfo(file).absoluteFilePath();
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(path, probe.errorString()));
    const bool windowsImage = StartsWithMZ(probe);
    QStringList command;
    if (windowsImage) {
        const QString runner = WindowsRunner();
        if (runner.isEmpty())
            return fail(QStringLiteral("%1 is a Windows program and no runner is configured (%2) "
                                       "or on the PATH (wine)")
                            .arg(path, QLatin1String(kRunnerVariable)));
        command << runner;
    }
    command << path << SplitCommandLine(parameters);
    return command;
}

std::unique_ptr<IProcessHandle> PosixInstallerLauncher::Launch(const QString& file, const QString& parameters)
{
    return TryLaunch(file, parameters).process;
}

TLaunchAttempt PosixInstallerLauncher::TryLaunch(const QString& file, const QString& parameters)
{
    TLaunchAttempt attempt;
    const QStringList command = CommandFor(file, parameters, &attempt.error);
    if (command.isEmpty())
        return attempt;
    AddOwnerExecuteBit(QFileInfo(file).absoluteFilePath());

    std::vector<QByteArray> encoded;
    encoded.reserve(command.size());
    for (const QString& part : command)
        encoded.push_back(QFile::encodeName(part));
    std::vector<char*> argv;
    for (QByteArray& part : encoded)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The downloader's sockets and files are not the installer's business.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    pid_t pid = 0;
    int error = 0;
    int pause = BusyPauseMs;
    for (int attempt = 1;; ++attempt) {
        error = posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
        // "Text file busy": a descriptor of the file is still open for writing somewhere, for
        // example inherited for a moment by a child another thread of ours is starting (it
        // keeps it until its own exec). That passes; a writer that stays does not, so the
        // attempts are few.
        if (error != ETXTBSY || attempt >= BusyAttempts)
            break;
        Trace(QStringLiteral("Launch: %1 is open for writing (%2); attempt %3 in %4 ms")
                  .arg(command.first(), QString::fromLocal8Bit(std::strerror(error)))
                  .arg(attempt + 1)
                  .arg(pause));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(pause * 2, 1000);
    }
    if (error != 0) {
        attempt.error = QStringLiteral("cannot start %1: %2").arg(command.first(), QString::fromLocal8Bit(std::strerror(error)));
        Trace(QStringLiteral("Launch: ") + attempt.error);
        return attempt;
    }
    attempt.process = std::make_unique<PosixProcessHandle>(pid);
    return attempt;
}
