#pragma once
// Installers started with posix_spawn, never through a shell:
// - the arguments come from the parameter text by SplitCommandLine;
// - the file gets its owner's execute bit first, as a download arrives without it;
// - a Windows executable image (one that begins with "MZ") is handed to a Windows runner: the
//   program named by NORVIK_WINE when that is set, else "wine" found on the PATH; without one the
//   launch fails;
// - the child runs in a session of its own with default signal handling and standard input from
//   /dev/null, so it outlives the downloader and ignores the terminal the downloader came from;
// - the handle reaps only its own child (waitpid on its process id), so no other child's status
//   is taken from whoever else waits for it.
#include "InstallerLauncher.h"

#include <QStringList>

// - a launch that fails with "Text file busy" (the file still open for writing somewhere) is
//   tried again a few times after a short, growing pause (50 ms, 100 ms ... about 1.5 s in all).
class PosixInstallerLauncher final : public IInstallerLauncher {
public:
    // Attempts of a launch that meets a busy file, and the pause before the second one.
    int BusyAttempts = 6;
    int BusyPauseMs = 50;

    std::unique_ptr<IProcessHandle> Launch(const QString& file, const QString& parameters) override;
    TLaunchAttempt TryLaunch(const QString& file, const QString& parameters) override;

    // The program and arguments that Launch would pass to posix_spawn; empty when the file
    // cannot be started (missing, unreadable, or a Windows image without a runner), and then
    // `error`, when given, says why.
    static QStringList CommandFor(const QString& file, const QString& parameters, QString* error = nullptr);
    // The Windows runner in use: NORVIK_WINE when set (even when it does not exist), else
    // "wine" on the PATH, else empty.
    static QString WindowsRunner();
};
