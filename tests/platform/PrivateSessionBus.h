#pragma once
// A dbus-daemon of the test's own, listening in a private folder. While it lives,
// DBUS_SESSION_BUS_ADDRESS names it, so bus windows and child processes use it.
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    bool IsRunning() const { return !m_address.isEmpty(); }
    QString Address() const { return m_address; }
    // A connection of its own to this bus (QDBusConnection::sessionBus() is shared by the whole
    // process and keeps the first address it saw).
    QDBusConnection Connect();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    ScopedEnv m_env;
    QStringList m_connections;
};
