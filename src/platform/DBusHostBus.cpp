#include "DBusHostBus.h"

#include "HostBusNames.h"
#include "Trace.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QVariant>

namespace {

// A name nobody owns is the ordinary "no such window", not worth a trace.
bool IsNoSuchWindow(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

QDBusMessage WindowCall(const QString& busName, const QString& method)
{
    return QDBusMessage::createMethodCall(busName, QLatin1String(HostBusNames::WindowObjectPath),
                                          QLatin1String(HostBusNames::WindowInterface), method);
}

} // namespace

DBusHostBus::DBusHostBus(QDBusConnection connection) : m_connection(std::move(connection)) {}

QDBusMessage DBusHostBus::Call(const QDBusMessage& message)
{
    const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, m_timeout.count()));
    const QDBusMessage reply = m_connection.call(message, QDBus::Block, timeout);
    if (reply.type() == QDBusMessage::ErrorMessage && !IsNoSuchWindow(reply))
        Trace(QStringLiteral("Host bus: %1 on %2 failed: %3 %4")
                  .arg(message.member(), message.service(), reply.errorName(), reply.errorMessage()));
    return reply;
}

std::uint32_t DBusHostBus::FindWindow(const QString& className)
{
    const QString name = HostBusNames::ForClass(className);
    if (name.isEmpty() || !m_connection.isConnected())
        return 0;
    const QDBusMessage reply = Call(WindowCall(name, QStringLiteral("Handle")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return 0;
    return reply.arguments().constFirst().toUInt();
}

bool DBusHostBus::IsWindow(std::uint32_t handle)
{
    const QString name = HostBusNames::ForHandle(handle);
    if (name.isEmpty() || !m_connection.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << name;
    const QDBusMessage reply = Call(ask);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toBool();
}

bool DBusHostBus::SendMessage(std::uint32_t handle, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam)
{
    const QString name = HostBusNames::ForHandle(handle);
    if (name.isEmpty() || !m_connection.isConnected())
        return false;
    QDBusMessage call = WindowCall(name, QStringLiteral("SendMessage"));
    call << QVariant::fromValue<quint32>(msg) << QVariant::fromValue<quint32>(wParam)
         << QVariant::fromValue<qint32>(lParam);
    return Call(call).type() == QDBusMessage::ReplyMessage;
}
