#include "TCCTrayIcon.h"

#include "TImageNote.h"
#include "platform/Trace.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace {

// The first `max` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair.
QString Cut(const QString& text, int max)
{
    if (text.size() <= max)
        return text;
    int n = max;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// Sets a flag for the length of a scope, also when the scope is left by an exception.
class FlagScope {
public:
    explicit FlagScope(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// Qt's test for a StatusNotifier area, made once when its first tray icon is created: a watcher
// owns its name on the session bus.
bool StatusNotifierWatcherRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(kStatusNotifierWatcher).value();
}

} // namespace

QSystemTrayIcon::MessageIcon TCCTrayIcon::BalloonIcon(int kind)
{
    switch (kind) {
    case 1:
        return QSystemTrayIcon::Information;
    case 2:
        return QSystemTrayIcon::Warning;
    case 3:
        return QSystemTrayIcon::Critical;
    default:
        return QSystemTrayIcon::NoIcon;
    }
}

TCCTrayIcon::TCCTrayIcon(QObject* parent)
    : QObject(parent)
{
    QPixmap square(16, 16);
    square.fill(QApplication::palette().color(QPalette::Highlight));
    m_fallbackIcon = QIcon(square);

    m_animate.setInterval(1000);
    connect(&m_animate, &QTimer::timeout, this, &TCCTrayIcon::AnimateStep);
    connect(&m_tray, &QSystemTrayIcon::activated, this, &TCCTrayIcon::Activated);
    connect(&m_tray, &QSystemTrayIcon::messageClicked, this, &TCCTrayIcon::OnBalloonHintClick);
    RefreshIcon();

    // Qt has just chosen the kind of area when m_tray was made; the same look gives the same
    // answer (the bus daemon is asked, never a panel).
    static const bool statusNotifier = StatusNotifierWatcherRegistered();
    m_statusNotifier = statusNotifier;
    m_areaAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (m_statusNotifier) {
        auto* watcher = new QDBusServiceWatcher(kStatusNotifierWatcher, QDBusConnection::sessionBus(),
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) { SetAreaAvailable(!newOwner.isEmpty()); });
    } else {
        // An X11 panel announces itself by owning a selection; nothing tells us when that
        // changes, so while the icon is wanted it is looked at now and then (one round trip to
        // the X server).
        m_areaCheck.setInterval(1000);
        connect(&m_areaCheck, &QTimer::timeout, this, [this] { SetAreaAvailable(QSystemTrayIcon::isSystemTrayAvailable()); });
    }
    m_balloonExpiry.setSingleShot(true);
    connect(&m_balloonExpiry, &QTimer::timeout, this, &TCCTrayIcon::HideBalloon);
    if (m_statusNotifier) {
        QDBusConnection::sessionBus().connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"),
                                              this, SLOT(NotificationAction(uint, QString)));
        QDBusConnection::sessionBus().connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"),
                                              this, SLOT(NotificationClosed(uint, uint)));
    }
    // The owner sets the icon up right after creating it; the icon shows once that is done.
    QMetaObject::invokeMethod(this, &TCCTrayIcon::Loaded, Qt::QueuedConnection);
}

TCCTrayIcon::~TCCTrayIcon()
{
    // A notification outlives the program unless it is closed; the program may be ending, so
    // the close is not left to a loop that may never turn again.
    if (m_statusNotifier && m_notificationId != 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                           QStringLiteral("CloseNotification"));
        call << m_notificationId;
        QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
    }
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    m_tray.hide();
}

void TCCTrayIcon::Loaded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (m_enabled)
        Dock(true);
    if (m_hideOnStartup && m_mainWindow)
        m_mainWindow->hide();
    RefreshIcon();
}

void TCCTrayIcon::SetEnabled(bool value)
{
    if (value == m_enabled)
        return;
    m_enabled = value;
    if (m_loaded)
        Dock(value);
}

bool TCCTrayIcon::IsDocked() const
{
    return m_tray.isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TCCTrayIcon::Dock(bool on)
{
    if (on && !m_statusNotifier) {
        SetAreaAvailable(QSystemTrayIcon::isSystemTrayAvailable());
        m_areaCheck.start();
    } else {
        m_areaCheck.stop();
    }
    // Without a notification area QSystemTrayIcon keeps the request and docks once one
    // appears, so a missing panel does not turn the icon off for good.
    m_tray.setVisible(on);
}

void TCCTrayIcon::NotificationAction(uint id, const QString&)
{
    if (id != 0 && id == m_notificationId)
        emit OnBalloonHintClick();
}

void TCCTrayIcon::NotificationClosed(uint id, uint)
{
    // Gone by its time-out or the user's hand: nothing left to close.
    if (id != 0 && id == m_notificationId)
        m_notificationId = 0;
}

void TCCTrayIcon::SetAreaAvailable(bool available)
{
    if (available == m_areaAvailable)
        return;
    m_areaAvailable = available;
    emit OnAreaChanged(available);
}

void TCCTrayIcon::SetIcon(const QIcon& value)
{
    m_icon = value;
    RefreshIcon();
}

void TCCTrayIcon::SetIconIndex(int value)
{
    m_iconIndex = value;
    RefreshIcon();
}

void TCCTrayIcon::SetIconList(TImageNote* value)
{
    m_iconList = value;
}

void TCCTrayIcon::RefreshIcon()
{
    const TImageNote* list = m_iconList;
    const int count = list ? list->Items().Count() : 0;
    if (list && (m_iconIndex < 0 || m_iconIndex >= count))
        m_iconIndex = 0;
    QIcon shown;
    if (count > 0) {
        const QImage& picture = list->Items()[m_iconIndex].Picture;
        if (picture.isNull())
            return; // an empty item: what is shown stays
        shown = QIcon(QPixmap::fromImage(picture));
    } else {
        shown = m_icon;
        if (shown.isNull())
            shown = QApplication::windowIcon();
        if (shown.isNull())
            shown = m_fallbackIcon;
    }
    m_tray.setIcon(shown);
}

void TCCTrayIcon::SetAnimate(bool value)
{
    if (value)
        m_animate.start();
    else
        m_animate.stop();
}

void TCCTrayIcon::AnimateStep()
{
    // RefreshIcon wraps the index back to the first item after the last.
    if (m_iconList)
        SetIconIndex(m_iconIndex + 1);
}

void TCCTrayIcon::SetHint(const QString& value)
{
    if (value == m_hint)
        return;
    m_hint = value;
    m_tray.setToolTip(Cut(value, MaxHint));
}

void TCCTrayIcon::ShowBalloon(const QString& title, const QString& text, int timeoutSeconds, int kind)
{
    const QString shownTitle = Cut(title, MaxBalloonTitle);
    const QString shownText = Cut(text, MaxBalloonText);
    const int seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, 255) : DefaultBalloonSeconds;
    if ((shownTitle.isEmpty() && shownText.isEmpty()) || !IsDocked()) {
        HideBalloon();
        return;
    }
    m_balloonExpiry.stop();
    if (m_statusNotifier) {
        // Replaces the one shown by its id; the server keeps its place on the screen.
        Notify(shownTitle, shownText, kind, seconds * 1000);
    } else {
        // Qt's balloon window replaces the one shown.
        m_tray.showMessage(shownTitle, shownText, BalloonIcon(kind), seconds * 1000);
    }
    m_balloonExpiry.start(seconds * 1000);
}

void TCCTrayIcon::HideBalloon()
{
    m_balloonExpiry.stop();
    if (m_statusNotifier) {
        CloseNotification();
        return;
    }
    // Qt's balloon is a window of this process; it deletes itself when closed.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QBalloonTip") && widget->isVisible())
            widget->close();
}

void TCCTrayIcon::Notify(const QString& title, const QString& text, int kind, int milliseconds)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QString icon;
    switch (kind) {
    case 1:
        icon = QStringLiteral("dialog-information");
        break;
    case 2:
        icon = QStringLiteral("dialog-warning");
        break;
    case 3:
        icon = QStringLiteral("dialog-error");
        break;
    default:
        break;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(kind == 3 ? 2 : 1)));
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("Notify"));
    // The "default" action is the click on the notification itself.
    call << QCoreApplication::applicationName() << m_notificationId << icon << title << text
         << QStringList{QStringLiteral("default"), QString()} << hints << milliseconds;
    ++m_notifyPending;
    m_closeWhenKnown = false;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        --m_notifyPending;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCWarning(lcTrace) << "The notification server did not take the balloon:" << reply.error().message();
            return;
        }
        m_notificationId = reply.value();
        if (m_closeWhenKnown && m_notifyPending == 0) {
            m_closeWhenKnown = false;
            CloseNotification();
        }
    });
}

void TCCTrayIcon::CloseNotification()
{
    if (m_notifyPending > 0) {
        m_closeWhenKnown = true;
        return;
    }
    if (m_notificationId == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                       QStringLiteral("CloseNotification"));
    call << m_notificationId;
    m_notificationId = 0;
    QDBusConnection::sessionBus().asyncCall(call, 5000);
}

void TCCTrayIcon::SetMainWindow(QWidget* window)
{
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    m_mainWindow = window;
    if (window)
        window->installEventFilter(this);
}

bool TCCTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && watched == m_mainWindow) {
        const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        const bool is = m_mainWindow->windowState() & Qt::WindowMinimized;
        // Queued: the window is still inside its own state change here.
        if (!was && is && !m_minimizing)
            QMetaObject::invokeMethod(this, &TCCTrayIcon::MinimizeToTray, Qt::QueuedConnection);
        else if (was && !is && !m_restoring)
            QMetaObject::invokeMethod(this, &TCCTrayIcon::RestoreFromTray, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void TCCTrayIcon::MinimizeToTray()
{
    if (m_minimizing)
        return;
    FlagScope guard(m_minimizing);
    if (QWidget* window = m_mainWindow) {
        // The state alone, so a window that was never shown is not shown minimised.
        window->setWindowState(window->windowState() | Qt::WindowMinimized);
        // Hidden with no area to bring it back from, the window could never be opened again.
        if (m_enabled && m_hideOnMinimize && m_areaAvailable)
            window->hide();
    }
    emit OnMinimizeApp();
}

void TCCTrayIcon::RestoreFromTray()
{
    if (MenuShowing() || m_restoring)
        return;
    FlagScope guard(m_restoring);
    if (QWidget* window = m_mainWindow) {
        window->showNormal();
        window->raise();
        window->activateWindow();
    }
    emit OnRestoreApp();
}

void TCCTrayIcon::ShowTrayMenu()
{
    QMenu* menu = m_popupMenu;
    if (!menu)
        return;
    m_shownMenu = menu;
    // The menu hides before its chosen item runs, so an "Open" item may restore.
    connect(menu, &QMenu::aboutToHide, this, [this] { m_shownMenu = nullptr; }, Qt::SingleShotConnection);
    menu->popup(QCursor::pos());
}

void TCCTrayIcon::SetPopupMenu(QMenu* value)
{
    m_popupMenu = value;
    // Handed over only where the host shows it: next to an X11 panel Qt would pop it up on the
    // right press by itself, besides PopupMenuOn.
    if (m_statusNotifier)
        m_tray.setContextMenu(value);
}

void TCCTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    QPointer<TCCTrayIcon> alive(this);
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        Click(ticLeftClick);
        if (alive)
            Click(ticLeftClickUp);
        if (alive && m_statusNotifier)
            emit OnActivate();
        break;
    case QSystemTrayIcon::DoubleClick:
        Click(ticLeftDblClick);
        if (alive && !m_statusNotifier)
            emit OnActivate();
        break;
    case QSystemTrayIcon::MiddleClick:
        // A StatusNotifier host's secondary activation; an X11 panel's middle click is not one.
        if (m_statusNotifier)
            emit OnActivate();
        break;
    case QSystemTrayIcon::Context:
        Click(ticRightClick);
        if (alive)
            Click(ticRightClickUp);
        break;
    default:
        break;
    }
}

void TCCTrayIcon::Click(TCCTrayIconClicks action)
{
    // A handler may take the tray down; nothing runs on a destroyed tray.
    QPointer<TCCTrayIcon> alive(this);
    if (m_restoreOn == action)
        RestoreFromTray();
    if (!alive)
        return;
    if (m_popupMenuOn == action)
        ShowTrayMenu();
    if (!alive)
        return;
    switch (action) {
    case ticLeftClick:
        emit OnLButtonDown();
        break;
    case ticLeftClickUp:
        emit OnLButtonUp();
        break;
    case ticLeftDblClick:
        emit OnLButtonDblClick();
        break;
    case ticRightClick:
        emit OnRButtonDown();
        break;
    case ticRightClickUp:
        emit OnRButtonUp();
        break;
    default:
        break;
    }
}
