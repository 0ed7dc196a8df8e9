// The window's tray icon next to real StatusNotifier hosts, lxqt-panel's status notifier and
// xfce4-panel's systray, each started by the test on a private Xvfb display and session bus: a
// click on the icon the panel draws opens the window, so does an activation over D-Bus, and the
// menu the icon exports holds "Open".
#include "controls/TCCTrayIcon.h"
#include "frontend/window/TDownloaderWindow.h"
#include "platform/PrivateSessionBus.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "support/XDisplay.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

XDisplay* g_display = nullptr;
PrivateSessionBus* g_bus = nullptr;

enum class Panel { Lxqt, Xfce };

struct PanelCase {
    const char* name;
    Panel panel;
};

void PrintTo(const PanelCase& c, std::ostream* os)
{
    *os << c.name;
}

QString Xfconfd()
{
    for (const QString& dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QStringLiteral("/usr/lib/%1/xfce4/xfconf/xfconfd").arg(dir);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

// What a panel needs and is missing here; empty when it can be started.
QString Missing(Panel panel)
{
    if (panel == Panel::Lxqt)
        return QStandardPaths::findExecutable(QStringLiteral("lxqt-panel")).isEmpty()
            ? QStringLiteral("lxqt-panel is not installed (package lxqt-panel)")
            : QString();
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-panel")).isEmpty() || Xfconfd().isEmpty())
        return QStringLiteral("xfce4-panel or xfconfd is not installed (packages xfce4-panel, xfconf)");
    return {};
}

// Ends a peer the test started: politely first, then for sure.
void StopPeer(QProcess& peer)
{
    if (peer.state() == QProcess::NotRunning)
        return;
    peer.terminate();
    if (!peer.waitForFinished(5000))
        peer.kill();
    peer.waitForFinished(5000);
}

class PanelHost : public ::testing::TestWithParam<PanelCase> {
protected:
    void SetUp() override
    {
        if (!g_display || !g_bus)
            GTEST_SKIP() << "Xvfb or dbus-daemon is not installed (packages xvfb, dbus-daemon)";
        const QString missing = Missing(GetParam().panel);
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(g_display->IsRunning()) << g_display->Error().toStdString();
        ASSERT_TRUE(g_bus->IsRunning());
        connection = g_bus->Connect();
        ASSERT_TRUE(connection.isConnected());

        const QString why = StartPanel();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QImage emptyPanel = PanelPicture();
        ASSERT_FALSE(emptyPanel.isNull()) << "the panel shows no window";

        window = std::make_unique<TDownloaderWindow>();
        window->ApplyRegion();
        window->SetTrayEnabled(true);
        window->Tray()->Loaded();
        ASSERT_TRUE(window->Tray()->OpensOnClick()) << "the icon did not go to the StatusNotifier host";
        ASSERT_TRUE(WaitUntil([&] { return !Items().isEmpty(); }, 15000)) << "no icon registered with the panel";
        item = Items().constFirst();
        // The panel has fetched the icon's picture and draws it: the pixels that changed.
        ASSERT_TRUE(WaitUntil(
            [&] {
                iconArea = Changed(emptyPanel, PanelPicture());
                return !iconArea.isEmpty();
            },
            15000))
            << "the panel draws no icon";
        // Drawn in full: the changed area stays the same for a moment.
        QRect settled;
        WaitUntil(
            [&] {
                const QRect now = Changed(emptyPanel, PanelPicture());
                const bool same = now == settled;
                settled = now;
                QThread::msleep(100);
                return same;
            },
            5000);
        iconArea = settled;
    }
    void TearDown() override
    {
        if (HasFailure() && g_display)
            g_display->Screenshot(QString::fromStdString(::testing::TempDir()) + GetParam().name
                                  + "-panel-failure.png");
        window.reset();
        // The panel before its settings store, which it writes to as it goes.
        StopPeer(panel);
        StopPeer(xfconfd);
    }

    // The desktop's programs see the display, the private bus and folders of the test's own,
    // never the user's settings.
    QProcessEnvironment DesktopEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", g_display->Name());
        env.insert("XDG_CONFIG_HOME", folders.Path("desktop/config"));
        env.insert("XDG_DATA_HOME", folders.Path("desktop/data"));
        env.insert("XDG_CACHE_HOME", folders.Path("desktop/cache"));
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        // GTK and Qt would look for an accessibility bus.
        env.insert("NO_AT_BRIDGE", "1");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0");
        return env;
    }
    bool Registered(const QString& service) { return connection.interface()->isServiceRegistered(service).value(); }

    // Starts the panel with one status notifier area along the top edge and waits until it is
    // the StatusNotifier host; the reason when it cannot be started.
    QString StartPanel()
    {
        const QString config = folders.Path("desktop/config");
        if (GetParam().panel == Panel::Lxqt) {
            if (!QDir().mkpath(config + "/lxqt"))
                return QStringLiteral("no folder for the panel's settings");
            TestFolders::WriteAll(config + "/lxqt/panel.conf",
                                  "[General]\n__userfile__=true\npanels=panel1\n\n"
                                  "[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\npanelSize=32\n"
                                  "iconSize=22\n\n[statusnotifier]\ntype=statusnotifier\nalignment=Left\n");
            panel.setProcessEnvironment(DesktopEnvironment());
            panel.setProcessChannelMode(QProcess::MergedChannels);
            panel.start(QStringLiteral("lxqt-panel"), {});
        } else {
            // The panel reads its layout (the systray plugin alone) from its settings store,
            // xfconfd, started here rather than by bus activation so that it reads the test's
            // folder.
            const QString channels = config + "/xfce4/xfconf/xfce-perchannel-xml";
            if (!QDir().mkpath(channels)
                || !QFile::copy(QStringLiteral(XFCE_PANEL_LAYOUT), channels + "/xfce4-panel.xml"))
                return QStringLiteral("the panel's layout could not be written");
            xfconfd.setProcessEnvironment(DesktopEnvironment());
            xfconfd.start(Xfconfd(), {});
            if (!xfconfd.waitForStarted(5000)
                || !WaitUntil([&] { return Registered(QStringLiteral("org.xfce.Xfconf")); }, 10000))
                return QStringLiteral("xfconfd did not start");
            panel.setProcessEnvironment(DesktopEnvironment());
            panel.setProcessChannelMode(QProcess::MergedChannels);
            // No window manager on this display; the panel need not wait for one.
            panel.start(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")});
        }
        if (!panel.waitForStarted(5000))
            return QStringLiteral("the panel did not start: ") + panel.errorString();
        const bool host = WaitUntil(
            [&] {
                return Registered(QStringLiteral("org.kde.StatusNotifierWatcher"))
                    && WatcherProperty(QStringLiteral("IsStatusNotifierHostRegistered")).toBool();
            },
            20000);
        if (!host)
            return QStringLiteral("the panel did not become a StatusNotifier host: ")
                + QString::fromLocal8Bit(panel.readAll());
        // The panel's window is up once it has drawn something.
        if (!WaitUntil([&] { return !PanelPicture().isNull(); }, 10000))
            return QStringLiteral("the panel shows no window");
        return {};
    }

    QRect PanelGeometry() const
    {
        const QString name
            = GetParam().panel == Panel::Lxqt ? QStringLiteral("LXQt Panel") : QStringLiteral("xfce4-panel");
        for (const XDisplay::Window& w : g_display->Windows())
            if (w.name == name && w.geometry.height() > 10 && w.geometry.width() > 100 && g_display->IsViewable(w.id))
                return w.geometry;
        return {};
    }
    // What the panel shows on the screen; a null image without a panel.
    QImage PanelPicture() const
    {
        const QRect area = PanelGeometry();
        return area.isEmpty() ? QImage() : g_display->Grab().copy(area);
    }
    // The bounding box, in root coordinates, of the pixels that differ.
    QRect Changed(const QImage& before, const QImage& after) const
    {
        if (before.isNull() || after.isNull() || before.size() != after.size())
            return {};
        QRect box;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    box |= QRect(x, y, 1, 1);
        return box.isEmpty() ? box : box.translated(PanelGeometry().topLeft());
    }

    QVariant Property(const QString& service, const QString& path, const QString& interface, const QString& name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        get << interface << name;
        // The loop runs meanwhile: the icon answers from this process.
        const QDBusPendingCall pending = connection.asyncCall(get, 5000);
        WaitUntil([&] { return pending.isFinished(); }, 6000);
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }
    QVariant WatcherProperty(const QString& name)
    {
        return Property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        name);
    }
    QStringList Items() { return WatcherProperty(QStringLiteral("RegisteredStatusNotifierItems")).toStringList(); }
    QString ItemService() const { return item.section(u'/', 0, 0); }
    QString ItemPath() const
    {
        const qsizetype slash = item.indexOf(u'/');
        return slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    }
    QVariant ItemProperty(const QString& name)
    {
        return Property(ItemService(), ItemPath(), "org.kde.StatusNotifierItem", name);
    }
    // Calls a method on the item as a host does; answers whether it was answered without error.
    bool CallItem(const QString& interface, const QString& path, const QString& method, const QVariantList& args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ItemService(), path, interface, method);
        call.setArguments(args);
        const QDBusPendingCall pending = connection.asyncCall(call, 5000);
        WaitUntil([&] { return pending.isFinished(); }, 6000);
        return pending.isFinished() && !pending.isError();
    }
    // The menu's layout as dbus-send prints it, asked for as a host asks (the root and all its
    // items).
    QString MenuLayout(const QString& menuPath)
    {
        QProcess send;
        send.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=") + ItemService(), menuPath,
                    QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
                    QStringLiteral("int32:-1"), QStringLiteral("array:string:")});
        // This process answers the call: its loop runs while dbus-send waits.
        WaitUntil([&] { return send.state() == QProcess::NotRunning; }, 10000);
        StopPeer(send);
        return QString::fromUtf8(send.readAllStandardOutput());
    }

    bool Shown() const
    {
        return window->isVisible() && !window->isMinimized() && g_display->IsViewable(window->winId());
    }
    bool InTray() const { return !window->isVisible() && !g_display->IsViewable(window->winId()); }

    TestFolders folders;
    QDBusConnection connection{QString()};
    QProcess xfconfd;
    QProcess panel;
    std::unique_ptr<TDownloaderWindow> window;
    QString item;
    QRect iconArea;
};

TEST_P(PanelHost, ClickOnTheDrawnIconOpensTheWindow)
{
    ASSERT_TRUE(InTray());
    ASSERT_TRUE(g_display->Click(iconArea.center(), 1, 1));
    EXPECT_TRUE(WaitUntil([&] { return Shown(); })) << "a click on the icon did not open the window";
    g_display->Screenshot(QString::fromStdString(::testing::TempDir()) + GetParam().name + "-opened.png");

    // Back to the tray, then a double click: the host activates the icon twice, and the window
    // is open once.
    window->MinimizeHandler();
    ASSERT_TRUE(WaitUntil([&] { return InTray(); }));
    ASSERT_TRUE(g_display->Click(iconArea.center(), 1, 2));
    EXPECT_TRUE(WaitUntil([&] { return Shown(); })) << "a double click on the icon did not open the window";
}

TEST_P(PanelHost, ActivationOverDBusOpensTheWindow)
{
    for (const char* method : {"Activate", "SecondaryActivate"}) {
        window->MinimizeHandler();
        ASSERT_TRUE(WaitUntil([&] { return InTray(); })) << method;
        ASSERT_TRUE(CallItem(QStringLiteral("org.kde.StatusNotifierItem"), ItemPath(), QLatin1String(method), {0, 0}))
            << method;
        EXPECT_TRUE(WaitUntil([&] { return Shown(); })) << method << " did not open the window";
    }
}

TEST_P(PanelHost, ExportedMenuHoldsOpenWhichOpensTheWindow)
{
    const QString menuPath = ItemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    ASSERT_NE(menuPath, QStringLiteral("/NO_DBUSMENU")) << "the icon exports no menu";

    // A right click on the icon: the panel asks for the exported menu, not the icon's
    // ContextMenu (which would pop the menu up from this process).
    auto* menu = window->findChild<QMenu*>(QStringLiteral("PopMenu"));
    ASSERT_NE(menu, nullptr);
    QSignalSpy contextRequests(window->Tray(), &TCCTrayIcon::OnRButtonUp);
    QSignalSpy menuAsked(menu, &QMenu::aboutToShow);
    auto viewable = [] {
        int n = 0;
        for (const XDisplay::Window& w : g_display->Windows())
            n += g_display->IsViewable(w.id);
        return n;
    };
    const int before = viewable();
    ASSERT_TRUE(g_display->Click(iconArea.center(), 3, 1));
    // The panel asks for the exported menu's items and shows its window.
    EXPECT_TRUE(WaitUntil([&] { return menuAsked.count() > 0; })) << "the panel did not ask for the exported menu";
    WaitUntil([&] { return viewable() > before; }, 5000);
    EXPECT_EQ(contextRequests.count(), 0) << "the panel asked the icon to show its menu itself";
    g_display->Screenshot(QString::fromStdString(::testing::TempDir()) + GetParam().name + "-menu.png");
    // Whatever the panel shows goes away; the window is still in the tray.
    g_display->Key(QStringLiteral("Escape"));
    EXPECT_TRUE(InTray());

    const QString layout = MenuLayout(menuPath);
    // Each item: its id, then its properties ("label" "Open").
    const QRegularExpression openItem(
        QStringLiteral(R"(int32 (\d+)\s+array \[[^\]]*?string "label"\s+variant\s+string "Open")"));
    const QRegularExpressionMatch match = openItem.match(layout);
    ASSERT_TRUE(match.hasMatch()) << "no \"Open\" in the exported menu:\n" << layout.toStdString();

    // Chosen in the host's menu: the window opens.
    const int id = match.captured(1).toInt();
    ASSERT_TRUE(CallItem(QStringLiteral("com.canonical.dbusmenu"), menuPath, QStringLiteral("Event"),
                         {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}));
    EXPECT_TRUE(WaitUntil([&] { return Shown(); })) << "\"Open\" in the exported menu did not open the window";

    // A host that asks the icon for its menu instead still gets it, at the pointer.
    window->MinimizeHandler();
    ASSERT_TRUE(WaitUntil([&] { return InTray(); }));
    ASSERT_TRUE(
        CallItem(QStringLiteral("org.kde.StatusNotifierItem"), ItemPath(), QStringLiteral("ContextMenu"), {0, 0}));
    EXPECT_TRUE(WaitUntil([&] { return menu->isVisible(); })) << "ContextMenu showed no menu";
    menu->hide();
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelHost,
                         ::testing::Values(PanelCase{"lxqtPanel", Panel::Lxqt}, PanelCase{"xfcePanel", Panel::Xfce}),
                         [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    // The display and the bus come before the application object: it connects to the display at
    // once, and to the session bus the first time it is used.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]) == "--gtest_list_tests";
    std::unique_ptr<XDisplay> display;
    std::unique_ptr<PrivateSessionBus> bus;
    if (!listing && XDisplay::Available(false)
        && !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        display = std::make_unique<XDisplay>(false);
        if (display->IsRunning()) {
            display->Export();
            bus = std::make_unique<PrivateSessionBus>();
            g_display = display.get();
            g_bus = bus.get();
        }
    }
    if (!g_display)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
