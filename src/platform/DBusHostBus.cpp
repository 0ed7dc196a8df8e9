#include "DBusHostBus.h"

#include "HostBusNames.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>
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

QDBusMessage DaemonCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// The handle in a handle name, 0 when the name is none.
std::uint32_t HandleOf(const QString& busName)
{
    static const QString prefix = HostBusNames::ForHandle(1).chopped(1);
    if (!busName.startsWith(prefix))
        return 0;
    bool ok = false;
    const std::uint32_t handle = busName.mid(prefix.size()).toUInt(&ok);
    return ok && HostBusNames::ForHandle(handle) == busName ? handle : 0;
}

} // namespace

DBusHostBus::DBusHostBus(QDBusConnection connection) : m_connection(std::move(connection)) {}

QDBusMessage DBusHostBus::Call(const QDBusMessage& message, const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left == 0)
        return message.createErrorReply(QDBusError::Timeout, QStringLiteral("no time left"));
    const int timeout = static_cast<int>(std::max<qint64>(1, left));
    // The thread that owns the windows keeps answering them while it waits, as a blocking send
    // does on Windows: a host may call back into them before it replies. Other threads simply
    // wait.
    const bool ownsWindows = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    const QDBusMessage reply = m_connection.call(message, ownsWindows ? QDBus::BlockWithGui : QDBus::Block, timeout);
    if (reply.type() == QDBusMessage::ErrorMessage && !IsNoSuchWindow(reply))
        Trace(QStringLiteral("Host bus: %1 on %2 failed: %3 %4")
                  .arg(message.member(), message.service(), reply.errorName(), reply.errorMessage()));
    return reply;
}

QDeadlineTimer DBusHostBus::Deadline() const
{
    return QDeadlineTimer(std::max<std::chrono::milliseconds::rep>(1, m_timeout.count()));
}

QString DBusHostBus::NameOwner(const QString& name, const QDeadlineTimer& deadline)
{
    QDBusMessage ask = DaemonCall(QStringLiteral("GetNameOwner"));
    ask << name;
    const QDBusMessage reply = Call(ask, deadline);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}

// Only the bus daemon is asked, never the window itself: a host busy with an earlier message
// would hold the lookup, and with it the message, for as long as it is busy.
std::uint32_t DBusHostBus::FindWindow(const QString& className)
{
    const QString name = HostBusNames::ForClass(className);
    if (name.isEmpty() || !m_connection.isConnected())
        return 0;
    const QDeadlineTimer deadline = Deadline();
    const QString owner = NameOwner(name, deadline);
    if (owner.isEmpty())
        return 0;
    // The window's handle is the handle name its connection owns beside the class name.
    const QDBusMessage names = Call(DaemonCall(QStringLiteral("ListNames")), deadline);
    if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty())
        return 0;
    for (const QString& candidate : names.arguments().constFirst().toStringList()) {
        const std::uint32_t handle = HandleOf(candidate);
        if (handle != 0 && NameOwner(candidate, deadline) == owner)
            return handle;
    }
    return 0;
}

bool DBusHostBus::IsWindow(std::uint32_t handle)
{
    const QString name = HostBusNames::ForHandle(handle);
    if (name.isEmpty() || !m_connection.isConnected())
        return false;
    QDBusMessage ask = DaemonCall(QStringLiteral("NameHasOwner"));
    ask << name;
    const QDBusMessage reply = Call(ask, Deadline());
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toBool();
}

bool DBusHostBus::SendMessage(std::uint32_t handle, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam)
{
    return Send(handle, msg, wParam, lParam) == THostSend::Answered;
}

THostSend DBusHostBus::Send(std::uint32_t handle, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam)
{
    const QString name = HostBusNames::ForHandle(handle);
    if (name.isEmpty() || !m_connection.isConnected())
        return THostSend::NotDelivered;
    QDBusMessage call = WindowCall(name, QStringLiteral("SendMessage"));
    call << QVariant::fromValue<quint32>(msg) << QVariant::fromValue<quint32>(wParam)
         << QVariant::fromValue<qint32>(lParam);
    const QDBusMessage reply = Call(call, Deadline());
    if (reply.type() == QDBusMessage::ReplyMessage)
        return THostSend::Answered;
    // The bus routes a call to an owned name at once and refuses one to a name nobody owns, so
    // "no reply" means the window has the message and has not answered within the time (or
    // left the bus without answering). A local time-out never sent anything.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        return THostSend::Unanswered;
    return THostSend::NotDelivered;
}
