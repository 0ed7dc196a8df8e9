#pragma once
// Starts installer waits for the main form. The form owns one runner; completion events reach the
// form on the runner's thread, and stop coming once the runner is gone.
#include "InstallThread.h"

#include <QObject>
#include <chrono>
#include <memory>

class TInstallRunner final : public QObject {
    Q_OBJECT

public:
    // Without a launcher, installers are started with posix_spawn (PosixInstallerLauncher).
    explicit TInstallRunner(std::shared_ptr<IInstallerLauncher> launcher = nullptr, QObject* parent = nullptr);

    // Creates and starts one TInstallThread with these values; `onFinished` gets them back on
    // this object's thread when the installer has ended. The caller records the product as
    // started (FStartedInstalls); no event can arrive before control returns to the event loop.
    // The answer watches the thread, which frees itself after its event.
    QPointer<TInstallThread> StartInstall(const QString& fileName, const QString& params, const QString& name, int order, int group,
                      TInstallThread::TInstallFinishedEvent onFinished);

    void SetPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }
    std::chrono::milliseconds PollInterval() const { return m_pollInterval; }

private:
    std::shared_ptr<IInstallerLauncher> m_launcher;
    std::chrono::milliseconds m_pollInterval{100};
};
