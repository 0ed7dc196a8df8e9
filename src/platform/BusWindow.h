#pragma once
// A window that other programs reach over the session bus: by its class (as FindWindow does)
// and by its handle. Unless given one, each BusWindow has a bus connection of its own, so its names and object
// belong to it alone and go away with it. Messages arrive on the thread the object lives in
// (the main thread for a form) as MessageReceived; the sender's blocking call returns when the
// connected slots have returned.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>

class BusWindow : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.norvik.Window")

public:
    // Registers a window of `className`. With handle 0 a free handle is chosen. When the bus or
    // a name is not available, the window stays unregistered (IsRegistered() false) and the
    // reason goes to the debug channel; a second window of the same class waits in the queue
    // for the class name and takes it over when the first one goes.
    explicit BusWindow(const QString& className, std::uint32_t handle = 0, QObject* parent = nullptr);
    // The same on a connection the caller made: the window exports its object and takes its names
    // there, and gives both back when it goes, but leaves the connection open. One window per
    // connection, since the object path is fixed.
    BusWindow(const QString& className, std::uint32_t handle, QDBusConnection connection, QObject* parent = nullptr);
    ~BusWindow() override;

    bool IsRegistered() const { return m_handle != 0; }
    // The window's handle; 0 when it is not registered.
    std::uint32_t WindowHandle() const { return m_handle; }
    QString ClassName() const { return m_className; }

public slots:
    // The methods other programs call. Not for use in this process.
    Q_SCRIPTABLE qint32 SendMessage(quint32 msg, quint32 wParam, qint32 lParam);
    Q_SCRIPTABLE quint32 Handle() const { return m_handle; }

signals:
    void MessageReceived(quint32 msg, quint32 wParam, qint32 lParam);

private:
    bool Register(std::uint32_t handle);
    void Unregister();

    QString m_className;
    QString m_connectionName; // empty when the connection is the caller's
    QDBusConnection m_connection;
    std::uint32_t m_handle = 0;
};
