#pragma once
// Starting a downloaded installer and watching it end: what "open" through the shell and a wait
// on the process handle do for the programs.
#include <QString>
#include <memory>
#include <optional>

// A started process. Owned by whoever waits for it; dropping the handle does not stop the
// process.
class IProcessHandle {
public:
    virtual ~IProcessHandle() = default;
    // True while the process has not ended. Never blocks.
    virtual bool IsRunning() = 0;
    // The process's exit code once IsRunning has seen it end by exiting; nothing before that,
    // or when it was ended by a signal.
    virtual std::optional<int> ExitCode() const = 0;
};

// One attempt to start an installer: the process, or why there is none.
struct TLaunchAttempt {
    std::unique_ptr<IProcessHandle> process;
    QString error;  // empty when the process was started
};

class IInstallerLauncher {
public:
    virtual ~IInstallerLauncher() = default;
    // Starts `file` with the arguments found in `parameters`. Nothing when the file cannot be
    // started; the reason goes to the debug channel.
    virtual std::unique_ptr<IProcessHandle> Launch(const QString& file, const QString& parameters) = 0;
    // The same, with the reason of a failure for the caller's own log. A launcher that cannot
    // tell the reason says only that nothing was started.
    virtual TLaunchAttempt TryLaunch(const QString& file, const QString& parameters)
    {
        TLaunchAttempt attempt;
        attempt.process = Launch(file, parameters);
        if (!attempt.process)
            attempt.error = QStringLiteral("not started");
        return attempt;
    }
};
