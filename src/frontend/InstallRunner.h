#pragma once
// Starts installer waits for the main form. The form owns one runner; completion events reach the
// form on the runner's thread, and stop coming once the runner is gone.
#include "InstallThread.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class TInstallRunner final : public QObject {
    Q_OBJECT

public:
    // Without a launcher, installers are started with posix_spawn (PosixInstallerLauncher).
    explicit TInstallRunner(std::shared_ptr<IInstallerLauncher> launcher = nullptr, QObject* parent = nullptr);

    // Creates and starts one TInstallThread with these values; `onDone` gets them back on this
    // object's thread when the wait has ended, with whether the installer was started at all and
    // whether the wait limit cut the wait short. The caller records the product as started
    // (FStartedInstalls); no event can arrive before control returns to the event loop. The
    // answer watches the thread, which frees itself after its event.
    QPointer<TInstallThread> StartInstall(const QString& fileName, const QString& params, const QString& name, int order, int group,
                                          TInstallThread::TInstallDoneEvent onDone);
    // The same with the older event, which runs for every end alike: a launch that failed
    // included. Prefer the one above where a failed launch must not count as installed.
    QPointer<TInstallThread> StartInstall(const QString& fileName, const QString& params, const QString& name, int order, int group,
                                          TInstallThread::TInstallFinishedEvent onFinished);

    void SetPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }
    std::chrono::milliseconds PollInterval() const { return m_pollInterval; }

    // The limit of each later wait; none (the default) waits for as long as the installer runs.
    void SetWaitLimit(std::optional<std::uint32_t> limitMs) { m_waitLimitMs = limitMs; }
    std::optional<std::uint32_t> WaitLimit() const { return m_waitLimitMs; }

    // Later waits write their steps to Downloader.log (off by default: the debug channel only).
    // A launch that fails is written there either way.
    void SetWriteLog(bool on) { m_writeLog = on; }
    bool WritesLog() const { return m_writeLog; }

    // The tick the limit is measured with; empty for GetTickCount. Called on the wait's thread.
    void SetTickSource(TInstallThread::TTickSource tick) { m_tick = std::move(tick); }

private:
    TInstallThread* NewThread(const QString& fileName, const QString& params, const QString& name, int order, int group);

    std::shared_ptr<IInstallerLauncher> m_launcher;
    std::chrono::milliseconds m_pollInterval{100};
    std::optional<std::uint32_t> m_waitLimitMs;
    bool m_writeLog = false;
    TInstallThread::TTickSource m_tick;
};
