/*
 * Runs the host simulator as a child process for the tests. The constructors start it and read its
 * first line of output to learn its window handle, and the destructor stops it. RunSendMode runs a
 * one-shot send to the end and hands back its exit code and output.
 */
#include "HostSimProcess.h"

#include "PrivateSessionBus.h"

#include <QRegularExpression>

namespace {

void StartHostSim(QProcess& process, const QStringList& arguments, const QString& program = QStringLiteral(HOSTSIM_PATH))
{
    process.setProgram(program);
    process.setArguments(arguments);
    // Keeps stderr apart so the ready line is read from stdout alone; RunSendMode joins the two
    // only afterwards.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
}

} // namespace

HostSimProcess::HostSimProcess(const QStringList& arguments)
    : HostSimProcess(QStringLiteral(HOSTSIM_PATH), arguments)
{
}

HostSimProcess::HostSimProcess(const QString& program, const QStringList& arguments)
{
    StartHostSim(m_process, arguments, program);
    if (!m_process.waitForStarted(10000))
        return;
    // Waits until a whole line is buffered, giving up if the process exits or 10 s pass with no
    // output; a missing or unmatched line leaves m_handle at 0, so IsReady is false.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
        if (!m_process.waitForReadyRead(10000))
            break;
    const QString line = QString::fromUtf8(m_process.readLine());
    const auto match = QRegularExpression(QStringLiteral("^hostsim ready .*handle=(\\d+)")).match(line);
    if (match.hasMatch())
        m_handle = match.captured(1).toUInt();
}

HostSimProcess::~HostSimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}


int HostSimProcess::RunSendMode(const QStringList& arguments, QString* output)
{
    QProcess process;
    StartHostSim(process, QStringList{QStringLiteral("--send-language")} + arguments);
    const bool ended = WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
    // A run still going after 20 s is killed and reported as -1, and output is left untouched.
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
