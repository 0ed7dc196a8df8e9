#include "InstallThread.h"

#include "common/Log.h"
#include "platform/Tick.h"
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

void TInstallThread::Note(const QString& line) const
{
    Trace(line);
    if (WriteToLog)
        WriteLog(line);
}

std::uint32_t TInstallThread::Now() const
{
    return Tick ? Tick() : GetTickCount();
}

TInstallResult TInstallThread::SynWaitForProcessEndShellExecute(const QString& fileName, const QString& params)
{
    TInstallResult result;
    if (WriteToLog)
        WriteLog(QStringLiteral("************** SyncShellExeWaitForProcess-> ") + fileName + QStringLiteral(" Args: ") + params);

    TLaunchAttempt attempt;
    try {
        if (m_launcher)
            attempt = m_launcher->TryLaunch(fileName, params);
        else
            attempt.error = QStringLiteral("no launcher");
    } catch (const std::exception& e) {
        attempt.error = QString::fromLocal8Bit(e.what());
        Note(QStringLiteral("********* ShellExecuteEx: Except") + attempt.error);
    } catch (...) {
        attempt.error = QStringLiteral("unknown error");
        Note(QStringLiteral("********* ShellExecuteEx: Except"));
    }

    const std::unique_ptr<IProcessHandle> process = std::move(attempt.process);
    if (!process) {
        // Nothing ran, so this is not an end of an installer: the caller must not count the
        // product as installed. The reason is always written down, whichever program runs.
        result.LaunchError = attempt.error.isEmpty() ? QStringLiteral("not started") : attempt.error;
        const QString line = QStringLiteral("*************** Install Not Started: ") + fileName
            + QStringLiteral(" Reason: ") + result.LaunchError;
        Trace(line);
        WriteLog(line);
        return result;
    }
    result.Launched = true;

    const std::uint32_t begin = Now();
    std::uint32_t current = begin;
    while (true) {
        if (Cancelled.load()) {
            Trace(QStringLiteral("SynWaitForProcessEndShellExecute user Cancel"));
            return result;
        }
        // Unsigned 32-bit difference: right across a wrap of the tick counter.
        if (WaitLimitMs && std::uint32_t(current - begin) > *WaitLimitMs) {
            Note(QStringLiteral("********** SyncShellExeWaitForProcessEnd: Time Out CurrTime:") + QString::number(current)
                 + QStringLiteral(" BeginTime:") + QString::number(begin));
            result.TimedOut = true;
            return result;
        }
        if (!IsProcessRunning(process.get())) {
            Note(QStringLiteral("*************** Install Finished: ") + fileName);
            Trace(QStringLiteral("IsProcessRunning End..."));
            return result;
        }
        QThread::msleep(static_cast<unsigned long>(PollInterval.count()));
        current = Now();
    }
}

void TInstallThread::run()
{
    TInstallResult result = SynWaitForProcessEndShellExecute(FileName, Params);
    if (!OnInstallFinished && !OnInstallDone)
        return;
    result.FileName = FileName;
    result.Params = Params;
    result.Name = Name;
    result.Order = Order;
    result.Group = Group;
    // The main thread runs the events while this thread waits. `this` lives on the main thread and
    // is only freed after run() has returned, so it is a safe target for the call.
    QMetaObject::invokeMethod(
        this,
        [this, &result] {
            if (m_hasReceiver && !m_receiver)
                return;
            if (OnInstallDone)
                OnInstallDone(result);
            if (OnInstallFinished && (!m_hasReceiver || m_receiver))
                OnInstallFinished(FileName, Params, Name, Order, Group);
        },
        Qt::BlockingQueuedConnection);
}
