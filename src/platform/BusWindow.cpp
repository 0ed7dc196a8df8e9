/*
 * Exports a window object on the D-Bus session bus and claims two names for it: one built from a
 * numeric handle, held exclusively, and one from the class name, queued behind any current holder.
 * SendMessage turns each call into the MessageReceived signal. Either constructor runs Register.
 * Unregister undoes whatever part of Register succeeded, both on failure and on destruction. The
 * first constructor opens a private connection under a fresh name; the second uses the connection
 * it is given.
 */
#include "BusWindow.h"

#include "HostBusNames.h"
#include "Trace.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QRandomGenerator>

namespace {

QString NextConnectionName()
{
    // Qt shares connections by name, so the counter gives each window its own connection; the
    // atomic keeps names distinct across threads.
    static QAtomicInteger<quint32> counter;
    return QStringLiteral("norvik-bus-window-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Tries to own `name` outright; false when someone else holds it or the bus says no.
bool OwnName(QDBusConnection& connection, const QString& name, QDBusConnectionInterface::ServiceQueueOptions queue)
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection.interface()->registerService(name, queue, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        Trace(QStringLiteral("Bus window: cannot request %1: %2").arg(name, reply.error().message()));
        return false;
    }
    // Being queued counts as success only when queueing was asked for; the name then arrives when
    // its holder lets go.
    return reply.value() == QDBusConnectionInterface::ServiceRegistered
        || (queue == QDBusConnectionInterface::QueueService && reply.value() == QDBusConnectionInterface::ServiceQueued);
}

// The session bus the environment names now: Qt's own session-bus lookup keeps the first address
// it saw for the whole process, so a later bus (a test's own, for one) would never be reached.
QDBusConnection ConnectToSessionBus(const QString& connectionName)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    return QDBusConnection::connectToBus(address, connectionName);
}

} // namespace

BusWindow::BusWindow(const QString& className, std::uint32_t handle, QObject* parent)
    : QObject(parent)
    , m_className(className)
    , m_connectionName(NextConnectionName())
    , m_connection(ConnectToSessionBus(m_connectionName))
{
    // A failed registration leaves no half-claimed names, and the window is left with handle 0.
    if (!Register(handle))
        Unregister();
}

// No connection name is stored here, so Unregister releases this window's names but never
// disconnects the caller's connection.
BusWindow::BusWindow(const QString& className, std::uint32_t handle, QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_className(className)
    , m_connection(std::move(connection))
{
    if (!Register(handle))
        Unregister();
}

BusWindow::~BusWindow()
{
    Unregister();
}

bool BusWindow::Register(std::uint32_t handle)
{
    const QString className = HostBusNames::ForClass(m_className);
    if (className.isEmpty()) {
        Trace(QStringLiteral("Bus window: \"%1\" is not a usable class name").arg(m_className));
        return false;
    }
    if (!m_connection.isConnected()) {
        Trace(QStringLiteral("Bus window: no session bus: %1").arg(m_connection.lastError().message()));
        return false;
    }
    if (!m_connection.registerObject(QLatin1String(HostBusNames::WindowObjectPath), this,
                                     QDBusConnection::ExportScriptableSlots)) {
        Trace(QStringLiteral("Bus window: cannot export the window object"));
        return false;
    }

    if (handle != 0) {
        if (!OwnName(m_connection, HostBusNames::ForHandle(handle), QDBusConnectionInterface::DontQueueService)) {
            Trace(QStringLiteral("Bus window: handle %1 is taken").arg(handle));
            return false;
        }
    } else {
        // Handles are picked at random below 2^31 so they read the same signed or unsigned.
        for (int attempt = 0; attempt < 32 && handle == 0; ++attempt) {
            const std::uint32_t candidate = QRandomGenerator::global()->bounded(1u, 0x7FFFFFFFu);
            if (OwnName(m_connection, HostBusNames::ForHandle(candidate), QDBusConnectionInterface::DontQueueService))
                handle = candidate;
        }
        if (handle == 0) {
            Trace(QStringLiteral("Bus window: no free handle found"));
            return false;
        }
    }
    // The handle is stored before the class name is claimed, so Unregister releases the handle
    // name even when that last step fails.
    m_handle = handle;

    if (!OwnName(m_connection, className, QDBusConnectionInterface::QueueService))
        return false;
    return true;
}

void BusWindow::Unregister()
{
    if (m_connection.isConnected()) {
        m_connection.unregisterObject(QLatin1String(HostBusNames::WindowObjectPath));
        // Names are released at once rather than when the last reference to the connection goes.
        QDBusConnectionInterface* bus = m_connection.interface();
        if (m_handle != 0)
            bus->unregisterService(HostBusNames::ForHandle(m_handle));
        const QString className = HostBusNames::ForClass(m_className);
        if (!className.isEmpty())
            bus->unregisterService(className);
    }
    // The connection is swapped for an unconnected one, so a second call finds no connection and
    // skips the name release.
    m_connection = QDBusConnection(QString());
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    m_handle = 0;
}

qint32 BusWindow::SendMessage(quint32 msg, quint32 wParam, qint32 lParam)
{
    emit MessageReceived(msg, wParam, lParam);
    // The caller always gets 0; receivers' results are not passed back.
    return 0;
}
