/*
 * Builds installer-wait threads for the main form, copying the runner's launcher, poll interval,
 * limit, log flag and tick source into each one. Both StartInstall overloads share NewThread and
 * differ only in which completion event they set before starting.
 */
#include "InstallRunner.h"

#include "platform/PosixInstallerLauncher.h"

TInstallRunner::TInstallRunner(std::shared_ptr<IInstallerLauncher> launcher, QObject* parent)
    : QObject(parent)
    , m_launcher(launcher ? std::move(launcher) : std::make_shared<PosixInstallerLauncher>())
{
}

TInstallThread* TInstallRunner::NewThread(const QString& fileName, const QString& params, const QString& name, int order, int group)
{
    // Owned by nobody on purpose: the thread frees itself once its event has run.
    auto* thread = new TInstallThread(m_launcher, this);
    thread->FileName = fileName;
    thread->Params = params;
    thread->Name = name;
    thread->Order = order;
    thread->Group = group;
    // The settings are copied at creation, so a later Set call affects only threads started
    // afterwards.
    thread->PollInterval = m_pollInterval;
    thread->WaitLimitMs = m_waitLimitMs;
    thread->WriteToLog = m_writeLog;
    thread->Tick = m_tick;
    return thread;
}

QPointer<TInstallThread> TInstallRunner::StartInstall(const QString& fileName, const QString& params, const QString& name, int order,
                                                      int group, TInstallThread::TInstallDoneEvent onDone)
{
    TInstallThread* thread = NewThread(fileName, params, name, order, group);
    thread->OnInstallDone = std::move(onDone);
    // The event is set before start(), because the thread only reads it after the wait.
    thread->start();
    return thread;
}

QPointer<TInstallThread> TInstallRunner::StartInstall(const QString& fileName, const QString& params, const QString& name, int order,
                                                      int group, TInstallThread::TInstallFinishedEvent onFinished)
{
    TInstallThread* thread = NewThread(fileName, params, name, order, group);
    thread->OnInstallFinished = std::move(onFinished);
    thread->start();
    return thread;
}
