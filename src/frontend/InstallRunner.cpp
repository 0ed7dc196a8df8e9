#include "InstallRunner.h"

#include "platform/PosixInstallerLauncher.h"

TInstallRunner::TInstallRunner(std::shared_ptr<IInstallerLauncher> launcher, QObject* parent)
    : QObject(parent)
    , m_launcher(launcher ? std::move(launcher) : std::make_shared<PosixInstallerLauncher>())
{
}

QPointer<TInstallThread> TInstallRunner::StartInstall(const QString& fileName, const QString& params, const QString& name, int order,
                                                      int group, TInstallThread::TInstallFinishedEvent onFinished)
{
    // Owned by nobody on purpose: the thread frees itself once its event has run.
    auto* thread = new TInstallThread(m_launcher, this);
    thread->OnInstallFinished = std::move(onFinished);
    thread->FileName = fileName;
    thread->Params = params;
    thread->Name = name;
    thread->Order = order;
    thread->Group = group;
    thread->PollInterval = m_pollInterval;
    thread->start();
    return thread;
}
