#pragma once
// IHostBus over the D-Bus session bus (see HostBusNames.h for the names). Finding a window asks
// only the bus daemon who owns its name; sending waits at most Timeout() for the window, so a
// host that hangs cannot hang the caller. No bus at all means no window.
#include "HostBus.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <chrono>

class DBusHostBus final : public IHostBus {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{5000};

    explicit DBusHostBus(QDBusConnection connection = QDBusConnection::sessionBus());

    std::uint32_t FindWindow(const QString& className) override;
    bool IsWindow(std::uint32_t handle) override;
    bool SendMessage(std::uint32_t handle, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam) override;
    THostSend Send(std::uint32_t handle, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam) override;

    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }

private:
    QDeadlineTimer Deadline() const;
    QDBusMessage Call(const QDBusMessage& message, const QDeadlineTimer& deadline);
    // The unique connection name that owns `name`; empty when none does.
    QString NameOwner(const QString& name, const QDeadlineTimer& deadline);

    QDBusConnection m_connection;
    std::chrono::milliseconds m_timeout = DefaultTimeout;
};
