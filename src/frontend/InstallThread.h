#pragma once
// Running a product's installer and waiting for it on a thread of its own, while the main thread
// goes on with the next download.
#include "platform/InstallerLauncher.h"

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Whether the process behind `handle` is still running; no handle (a launch that failed) counts
// as ended.
bool IsProcessRunning(IProcessHandle* handle);

// How one installer wait ended, handed back to the main thread.
struct TInstallResult {
    QString FileName;
    QString Params;
    QString Name;
    int Order = 0;
    int Group = 0;
    // False when no installer process was started (missing file, no runner for a Windows
    // image, exec failure); such a product was not installed.
    bool Launched = false;
    // The wait limit passed while the installer was still running; it is left running.
    bool TimedOut = false;
    // Why nothing was started; empty when Launched.
    QString LaunchError;
};

// One installer wait. Create it on the main thread, fill the fields, then start() it. It launches
// the installer, polls it every PollInterval until it ends (whatever its exit code), WaitLimitMs
// passes or Cancelled is set, then runs its events on the main thread while it waits, and frees
// itself afterwards (deleteLater, so never inside its own event). With a receiver given at
// creation, the events are skipped when the receiver is gone by then.
class TInstallThread final : public QThread {
    Q_OBJECT

public:
    using TInstallFinishedEvent = std::function<void(const QString& fileName, const QString& params,
                                                     const QString& name, int order, int group)>;
    using TInstallDoneEvent = std::function<void(const TInstallResult& result)>;
    using TTickSource = std::function<std::uint32_t()>;

    TInstallThread(std::shared_ptr<IInstallerLauncher> launcher, QObject* receiver);

    // Written by the main thread before start(), only read afterwards.
    // Runs for every end of the wait, a launch that failed included; it cannot tell them apart.
    TInstallFinishedEvent OnInstallFinished;
    // Runs for every end of the wait, with how it ended.
    TInstallDoneEvent OnInstallDone;
    QString FileName;
    QString Params;
    QString Name;
    int Order = 0;
    int Group = 0;
    std::chrono::milliseconds PollInterval{100};
    // Milliseconds after which the wait gives up on a running installer; none waits for ever.
    std::optional<std::uint32_t> WaitLimitMs;
    // The millisecond tick the limit is measured with (GetTickCount when empty). Only unsigned
    // differences of two ticks are used, so a counter that wraps during the wait is harmless.
    TTickSource Tick;
    // Writes the steps of the wait to Downloader.log as well as to the debug channel.
    bool WriteToLog = false;

    // Stops the wait; nothing in the programs sets it, the installer itself is left running.
    std::atomic<bool> Cancelled{false};

protected:
    void run() override;

private:
    TInstallResult SynWaitForProcessEndShellExecute(const QString& fileName, const QString& params);
    // The debug channel always; Downloader.log too when WriteToLog.
    void Note(const QString& line) const;
    std::uint32_t Now() const;

    std::shared_ptr<IInstallerLauncher> m_launcher;
    QPointer<QObject> m_receiver;
    bool m_hasReceiver = false;
};
