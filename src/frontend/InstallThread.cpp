#include "InstallThread.h"

#include "platform/Trace.h"

#include <exception>

bool IsProcessRunning(IProcessHandle* handle)
{
    return handle != nullptr && handle->IsRunning();
}

TInstallThread::TInstallThread(std::shared_ptr<IInstallerLauncher> launcher, QObject* receiver)
    : m_launcher(std::move(launcher))
    , m_receiver(receiver)
    , m_hasReceiver(receiver != nullptr)
{
    // The thread object lives on the creating (main) thread, so this runs there after run() has
    // returned, which is after the completion event has returned.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TInstallThread::SynWaitForProcessEndShellExecute(const QString& fileName, const QString& params)
{
    std::unique_ptr<IProcessHandle> process;
    try {
        if (m_launcher)
            process = m_launcher->Launch(fileName, params);
    } catch (const std::exception& e) {
        Trace(QStringLiteral("SynWaitForProcessEndShellExecute launch error: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Trace(QStringLiteral("SynWaitForProcessEndShellExecute launch error"));
    }

    while (true) {
        if (Cancelled.load()) {
            Trace(QStringLiteral("SynWaitForProcessEndShellExecute user Cancel"));
            return;
        }
        if (!IsProcessRunning(process.get())) {
            Trace(QStringLiteral("*************** Install Finished: ") + fileName);
            Trace(QStringLiteral("IsProcessRunning End..."));
            return;
        }
        QThread::msleep(static_cast<unsigned long>(PollInterval.count()));
    }
}

void TInstallThread::run()
{
    SynWaitForProcessEndShellExecute(FileName, Params);
    if (!OnInstallFinished)
        return;
    // The main thread runs the event while this thread waits. `this` lives on the main thread and
    // is only freed after run() has returned, so it is a safe target for the call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_hasReceiver || m_receiver)
                OnInstallFinished(FileName, Params, Name, Order, Group);
        },
        Qt::BlockingQueuedConnection);
}
