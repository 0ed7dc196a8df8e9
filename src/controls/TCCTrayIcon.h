#pragma once
// The program's icon in the desktop's notification area: its hint and balloon messages, mouse
// actions on it turned into signals, a pop-up menu, and hiding the main window into the tray.
// It knows nothing of the programs: the main window is handed over with SetMainWindow.
//
// QSystemTrayIcon does the docking. Under X11 it docks again by itself when a new notification
// area appears (a restarted panel), with the icon and hint it has at that moment, and it docks
// late when the icon is enabled before any notification area exists.
//
// What QSystemTrayIcon reports is less than the button messages of a tray icon: one report per
// left click (on the press), one for a left double click (on the second press), one for the
// context request (a right press under X11). So:
//  - a left click runs the left-press step and then the left-release step at once (RestoreOn,
//    PopupMenuOn and OnLButtonDown, then the same for ticLeftClickUp and OnLButtonUp); a right
//    click or context request does the same with the right-button steps. Press and release are
//    never apart in time, and the release after a double click's second press is not reported;
//  - a left double click runs the ticLeftDblClick step and OnLButtonDblClick after the first
//    click's two steps;
//  - a right double click, a middle click, the balloon's hide and time-out notices and the end
//    of the logon session are not reported: there are no OnRButtonDblClick, OnBalloonHintHide,
//    OnBalloonHintClose, OnQueryEndSession or OnEndSession, and ticRightDblClick never matches.
//
// A StatusNotifier host tells even less: it asks the item to activate (its click, or each
// click of a double click), to do its secondary action (a middle click) or to show its menu
// (a ContextMenu call, which most hosts never make: they show the exported menu themselves).
// Qt reports an activation as a left click, so there the double-click steps never run. The
// desktop's own way of opening the program from its icon is OnActivate: a left double click
// next to an X11 panel, an activation or a secondary activation next to a StatusNotifier host.
// There the pop-up menu is also handed to the tray, which exports it over D-Bus for the host.
#include "TImageNote.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

enum TCCTrayIconClicks {
    ticNone = 0,
    ticLeftClick = 1,
    ticLeftDblClick = 2,
    ticLeftClickUp = 3,
    ticRightClick = 4,
    ticRightDblClick = 5,
    ticRightClickUp = 6,
};

class TCCTrayIcon : public QObject {
    Q_OBJECT
public:
    // The longest hint, balloon text and balloon title kept; longer ones are cut.
    static constexpr int MaxHint = 127;
    static constexpr int MaxBalloonText = 255;
    static constexpr int MaxBalloonTitle = 63;

    // Needs a QApplication. Changes made before Loaded() are only stored; Loaded() runs by
    // itself at the next turn of the event loop, so a window that sets the icon up right after
    // creating it never shows a half-made icon (nor one it disables at once).
    explicit TCCTrayIcon(QObject* parent = nullptr);
    ~TCCTrayIcon() override;

    // Puts the icon into the notification area when Enabled and hides the main window when
    // HideOnStartup; a second call does nothing.
    void Loaded();
    bool IsLoaded() const { return m_loaded; }

    // Shows the icon in the notification area or takes it away. When no notification area is
    // there yet, the icon stays enabled and docks as soon as one appears.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    // Enabled, loaded and a notification area known to Qt; Qt learns of a panel coming or going
    // from the event loop.
    bool IsDocked() const;
    // A notification area is there to dock into. Looked at again every AreaCheckInterval
    // milliseconds (a StatusNotifier area is watched on the session bus instead); a change
    // emits OnAreaChanged.
    bool AreaAvailable() const { return m_areaAvailable; }
    int AreaCheckInterval() const { return m_areaCheck.interval(); }
    void SetAreaCheckInterval(int milliseconds) { m_areaCheck.setInterval(milliseconds); }
    // The icon goes to a StatusNotifier host over the session bus rather than into an X11
    // panel; Qt makes that choice once per process, when the first tray icon is made.
    bool StatusNotifier() const { return m_statusNotifier; }

    // The icon shown without IconList; when it is null the application's window icon is shown,
    // and when that is null too a plain square, so the tray always has something to show.
    const QIcon& Icon() const { return m_icon; }
    void SetIcon(const QIcon& value);
    // With IconList: the item shown. Past the end or below zero shows item 0 (and IconIndex
    // becomes 0). An item without a picture leaves the shown icon as it was.
    int IconIndex() const { return m_iconIndex; }
    void SetIconIndex(int value);
    // Not owned; forgotten when it is destroyed. Only stored: the next refresh (IconIndex,
    // RefreshIcon, an animation step) uses it. A list without items shows Icon as if there were
    // no list.
    TImageNote* IconList() const { return m_iconList; }
    void SetIconList(TImageNote* value);
    // The icon in the notification area now.
    QIcon ShownIcon() const { return m_tray.icon(); }

    // Steps IconIndex through IconList every Interval milliseconds while on.
    bool Animate() const { return m_animate.isActive(); }
    void SetAnimate(bool value);
    int Interval() const { return m_animate.interval(); }
    void SetInterval(int milliseconds) { m_animate.setInterval(milliseconds); }

    // Hint keeps the whole text; the icon's tool tip gets its first MaxHint characters.
    QString Hint() const { return m_hint; }
    void SetHint(const QString& value);
    QString ShownHint() const { return m_tray.toolTip(); }

    // Not owned; forgotten when it is destroyed. Shown at the pointer by PopupMenuOn; next to a
    // StatusNotifier host also exported as the item's menu, which the host shows on its own.
    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* value);
    // The icon opens the program with a single click (a StatusNotifier host), not with a
    // double click (an X11 panel).
    bool OpensOnClick() const { return m_statusNotifier; }
    TCCTrayIconClicks RestoreOn() const { return m_restoreOn; }
    void SetRestoreOn(TCCTrayIconClicks value) { m_restoreOn = value; }
    TCCTrayIconClicks PopupMenuOn() const { return m_popupMenuOn; }
    void SetPopupMenuOn(TCCTrayIconClicks value) { m_popupMenuOn = value; }

    // The window that minimising to the tray hides and restoring brings back; not owned. The
    // tray watches its minimise and restore: minimising it runs MinimizeToTray, un-minimising
    // it runs RestoreFromTray.
    QWidget* MainWindow() const { return m_mainWindow; }
    void SetMainWindow(QWidget* window);
    // Read by MinimizeToTray: the window is hidden (leaves the task bar) only when this and
    // Enabled are both on.
    bool HideOnMinimize() const { return m_hideOnMinimize; }
    void SetHideOnMinimize(bool value) { m_hideOnMinimize = value; }
    // Read by Loaded(): the main window is hidden from the start.
    bool HideOnStartup() const { return m_hideOnStartup; }
    void SetHideOnStartup(bool value) { m_hideOnStartup = value; }

    // Picks the icon to show (IconList item, Icon, application icon) and hands it to the tray.
    void RefreshIcon();
    // Replaces any balloon shown. timeoutSeconds 1 to 255, DefaultBalloonSeconds for 0 or less
    // (a balloon always goes by itself); kind 0 none, 1 information, 2 warning, 3 error (any
    // other kind shows none). Nothing appears while the icon is not docked, nor for a balloon
    // with neither title nor text.
    //
    // Next to an X11 panel the balloon is Qt's own window beside the icon. Next to a
    // StatusNotifier host it is a desktop notification, sent here to the notification server
    // rather than through Qt, which keeps no handle to take it down again.
    void ShowBalloon(const QString& title, const QString& text, int timeoutSeconds, int kind);
    // Takes the balloon shown down: Qt's window is closed, a desktop notification is closed by
    // its id. Harmless when no balloon is shown; never shows anything.
    void HideBalloon();
    static constexpr int DefaultBalloonSeconds = 10;
    // The id of the desktop notification shown now; 0 when none is (or none is known yet).
    uint NotificationId() const { return m_notificationId; }
    // Minimises the main window, hides it when Enabled and HideOnMinimize and a notification
    // area is there to bring it back from, then OnMinimizeApp.
    void MinimizeToTray();
    // Nothing while the tray's menu is up or a restore is running. Otherwise shows the main
    // window in its normal state, raises and activates it, then OnRestoreApp.
    void RestoreFromTray();
    // Pops PopupMenu up at the pointer; returns at once.
    void ShowTrayMenu();
    // The menu popped up by ShowTrayMenu is showing.
    bool MenuShowing() const { return !m_shownMenu.isNull(); }

    // The balloon's icon for a kind of ShowBalloon.
    static QSystemTrayIcon::MessageIcon BalloonIcon(int kind);

signals:
    void OnMinimizeApp();
    void OnRestoreApp();
    void OnLButtonDown();
    void OnLButtonUp();
    void OnLButtonDblClick();
    void OnRButtonDown();
    void OnRButtonUp();
    void OnBalloonHintClick();
    // The user asked the notification area to open the program: after the double click's
    // steps next to an X11 panel, after an activation's click steps next to a StatusNotifier
    // host (see above).
    void OnActivate();
    // A notification area appeared (true) or went away (false).
    void OnAreaChanged(bool available);

private slots:
    // The notification server's signals, for every notification on the bus.
    void NotificationAction(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);
    // One mouse action: restore, menu and the event, in that order.
    void Click(TCCTrayIconClicks action);
    void AnimateStep();
    void Dock(bool on);
    void SetAreaAvailable(bool available);
    void Notify(const QString& title, const QString& text, int kind, int milliseconds);
    void CloseNotification();

    QSystemTrayIcon m_tray;
    QIcon m_icon;
    QIcon m_fallbackIcon;
    int m_iconIndex = 0;
    QPointer<TImageNote> m_iconList;
    QTimer m_animate;
    QString m_hint;
    bool m_enabled = true;
    bool m_loaded = false;
    QPointer<QMenu> m_popupMenu;
    QPointer<QWidget> m_mainWindow;
    bool m_hideOnMinimize = true;
    bool m_hideOnStartup = false;
    TCCTrayIconClicks m_restoreOn = ticLeftDblClick;
    TCCTrayIconClicks m_popupMenuOn = ticRightClickUp;
    // Guards: the menu popped up and not hidden yet; a restore or a minimise is running (each
    // would otherwise come back through the main window's state change).
    QPointer<QMenu> m_shownMenu;
    bool m_restoring = false;
    bool m_minimizing = false;
    QTimer m_areaCheck;
    bool m_areaAvailable = false;
    bool m_statusNotifier = false;
    // Takes a balloon down after its time-out, also where the notification server keeps
    // notifications until they are closed.
    QTimer m_balloonExpiry;
    // The desktop notification shown, and whether one is asked for and its id not known yet
    // (with a close wanted as soon as it is).
    uint m_notificationId = 0;
    int m_notifyPending = 0;
    bool m_closeWhenKnown = false;
};
