/*
 * Runs a dbus-daemon for one test: the constructor starts it with a socket in a temporary folder,
 * waits for the address it prints on standard output and exports it, and Connect hands out named
 * connections that the destructor closes before stopping the daemon.
 */
#include "PrivateSessionBus.h"

PrivateSessionBus::PrivateSessionBus()
{
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--address=unix:dir=") + m_dir.path()});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000))
        return;
    while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running)
        if (!m_daemon.waitForReadyRead(10000))
            break;
    // A daemon that fails to start or to print leaves this empty, so IsRunning is false and the
    // environment stays unchanged.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!m_address.isEmpty())
        m_env.Set("DBUS_SESSION_BUS_ADDRESS", m_address);
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QDBusConnection PrivateSessionBus::Connect()
{
    const QString name = QStringLiteral("test-client-%1-%2").arg(quintptr(this)).arg(m_connections.size());
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}
