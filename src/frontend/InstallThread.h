#pragma once
// Running a product's installer and waiting for it on a thread of its own, while the main thread
// goes on with the next download.
#include "platform/InstallerLauncher.h"

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// Whether the process behind `handle` is still running; no handle (a launch that failed) counts
// as ended.
bool IsProcessRunning(IProcessHandle* handle);

// One installer wait. Create it on the main thread, fill the fields, then start() it. It launches
// the installer, polls it every PollInterval until it ends (whatever its exit code) or Cancelled
// is set, then runs OnInstallFinished on the main thread while it waits, and frees itself
// afterwards (deleteLater, so never inside its own event). With a receiver given at creation,
// the event is skipped when the receiver is gone by then.
class TInstallThread final : public QThread {
    Q_OBJECT

public:
    using TInstallFinishedEvent = std::function<void(const QString& fileName, const QString& params,
                                                     const QString& name, int order, int group)>;

    TInstallThread(std::shared_ptr<IInstallerLauncher> launcher, QObject* receiver);

    // Written by the main thread before start(), only read afterwards.
    TInstallFinishedEvent OnInstallFinished;
    QString FileName;
    QString Params;
    QString Name;
    int Order = 0;
    int Group = 0;
    std::chrono::milliseconds PollInterval{100};

    // Stops the wait; nothing in the programs sets it, the installer itself is left running.
    std::atomic<bool> Cancelled{false};

protected:
    void run() override;

private:
    void SynWaitForProcessEndShellExecute(const QString& fileName, const QString& params);

    std::shared_ptr<IInstallerLauncher> m_launcher;
    QPointer<QObject> m_receiver;
    bool m_hasReceiver = false;
};
