// The program on a real X display with trayer as its notification area, as a person meets it:
// with "/Show" its icon sits in the tray (and comes back when the panel restarts) and a double
// click opens the skinned window; without it nothing appears at all. On a display with no
// notification area the window itself shows, so the run can still be seen and cancelled.
#include "net/PeerProcess.h"
#include "platform/PrivateSessionBus.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>

// The part of a StatusNotifier host's watcher that a tray icon talks to: the registrations of
// icons, kept so the test can look at them, each dropped when its owner leaves the bus.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    QStringList RegisteredStatusNotifierItems() const { return items; }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList items;

    // Watches the owners of the items on `connection`.
    void Watch(const QDBusConnection& connection)
    {
        owners.setConnection(connection);
        owners.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&owners, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& owner) {
            items.removeIf([&](const QString& item) { return item.section(u'/', 0, 0) == owner; });
            owners.removeWatchedService(owner);
        });
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        items << service;
        owners.addWatchedService(service.section(u'/', 0, 0));
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QDBusServiceWatcher owners;
};

namespace {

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

class NorvikDownloaderOnX11 : public ::testing::Test {
protected:
    explicit NorvikDownloaderOnX11(bool tray = true, XDisplay::Server server = XDisplay::Server::Xvfb)
        : withTray(tray)
        , server(server)
        , display(tray, QSize(800, 600), server)
    {
    }
    void SetUp() override
    {
        if (server == XDisplay::Server::XorgDummy) {
            if (!XDisplay::Available(withTray, server))
                GTEST_SKIP() << "Xorg or its dummy driver is not installed (packages xserver-xorg-core, "
                                "xserver-xorg-video-dummy)";
            // Xorg may be refused here (no rights to start it); then there is nothing to test.
            if (!display.IsRunning())
                GTEST_SKIP() << "Xorg with the dummy driver does not start here: " << display.Error().toStdString();
        }
        if (!XDisplay::Available(withTray))
            GTEST_SKIP() << (withTray ? "Xvfb or trayer is not installed" : "Xvfb is not installed");
        ASSERT_TRUE(display.IsRunning()) << display.Error().toStdString();
        ASSERT_TRUE(QDir().mkpath(www));
        // A large installer served slowly keeps the program busy while the test looks.
        QByteArray script("#!/bin/sh\nexit 0\n#");
        script.append(QByteArray(8 * 1024 * 1024, 'x'));
        ASSERT_TRUE(TestFolders::WriteAll(www + "/big.sh", script));
        nginx = std::make_unique<NginxServer>(www, QStringLiteral("limit_rate 128k;"));
        ASSERT_TRUE(nginx->Started()) << nginx->Log().toStdString();
        ASSERT_TRUE(TestFolders::WriteAll(
            www + "/list.ini", QStringLiteral("[Big]\r\nDownloadUrl=%1\r\nmd5=00\r\nGroup=1\r\nOrder=1\r\n").arg(nginx->Url("/big.sh")).toUtf8()));
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // FixpointDownloader as its host starts it: a copy of the program with its product list
    // beside it, the host window's handle last.
    void StartFixpoint()
    {
        const QString dir = folders.Path("program");
        ASSERT_TRUE(QDir().mkpath(dir + "/Update"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), dir + "/FixpointDownloader"));
        ASSERT_TRUE(TestFolders::WriteAll(
            dir + "/Update/Freeware.ini",
            QStringLiteral("[Main]\r\nTJIsEnable=0\r\n[Big]\r\nDownloadUrl=%1\r\nmd5=00\r\n").arg(nginx->Url("/big.sh")).toUtf8()));
        Start(false, dir + "/FixpointDownloader", {"Big", "FixpointHandle=77"});
    }
    void Start(bool show, const QString& path = QStringLiteral(NORVIK_DOWNLOADER), QStringList args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_LOGGING_RULES", "norvik.trace.debug=true");
        for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        program.setProcessEnvironment(env);
        if (args.isEmpty())
            args = QStringList{"/Config=" + nginx->Url("/list.ini"), "Big"};
        if (show)
            args.prepend("/Show");
        program.start(path, args);
        ASSERT_TRUE(program.waitForStarted(5000));
        sinceStart.start();
    }
    bool HasTrayIcon() const { return !display.TrayIcons().isEmpty(); }
    // The main window when it is mapped; a null id otherwise.
    XDisplay::Window ShownWindow(const QString& title = QStringLiteral("Downloader")) const
    {
        for (const XDisplay::Window& w : display.Windows())
            if (w.name.startsWith(title) && w.geometry.width() > 1 && display.IsViewable(w.id))
                return w;
        return {};
    }
    bool WindowShown() const { return ShownWindow().id != 0; }
    QString Log() const
    {
        QFile file(folders.CommonAppData() + "/Norvik/TMKDownloader/Downloader.log");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The run has ended as the user's cancel: gone before its download could end, with the
    // partial file's state kept for the next run.
    // Presses a key on the display after giving the window the input focus, as a window
    // manager would when the window comes up (the display has none).
    bool KeyTo(const XDisplay::Window& window, const QString& key)
    {
        display.Run("xdotool", {"windowfocus", "--sync", QString::number(window.id)}, 5000);
        return display.Key(key);
    }
    // Answers the cancel question with Yes, from the keyboard.
    void AnswerYes()
    {
        ASSERT_TRUE(WaitUntil([&] { return ShownWindow("Norvik Downloader").id != 0; }, 10000)) << "no cancel question";
        // Yes is the question's default button.
        ASSERT_TRUE(KeyTo(ShownWindow("Norvik Downloader"), "Return"));
    }
    void ExpectEndedAsCancel()
    {
        ASSERT_TRUE(program.waitForFinished(15000)) << "the run went on after the cancel";
        const QByteArray err = program.readAllStandardError();
        EXPECT_TRUE(err.contains("user Cancel!")) << err.toStdString();
        EXPECT_TRUE(DownloadStarted()) << "the state file of the partial download is gone";
    }
    bool DownloadStarted() const { return QFileInfo::exists(folders.CommonAppData() + "/Norvik/TMKDownloader/Big.exe.dat"); }

    const bool withTray;
    const XDisplay::Server server;
    QMap<QString, QString> extraEnv;
    XDisplay display;
    QElapsedTimer sinceStart;
    TestFolders folders;
    const QString www = folders.Path("www");
    std::unique_ptr<NginxServer> nginx;
    QProcess program;
};

TEST_F(NorvikDownloaderOnX11, WithShowTheIconStaysInTheTrayAndOpensTheWindow)
{
    Start(true);
    ASSERT_TRUE(WaitUntil([&] { return HasTrayIcon(); }, 15000)) << "no tray icon";
    EXPECT_FALSE(WindowShown()); // the window starts in the tray

    display.StopTray();
    ASSERT_TRUE(display.StartTray());
    ASSERT_TRUE(WaitUntil([&] { return HasTrayIcon(); }, 15000)) << "the icon did not come back";
    ASSERT_EQ(program.state(), QProcess::Running);

    // Two clicks after the balloon has gone; Qt joins clicks within its double-click time.
    QThread::msleep(600);
    const XDisplay::Window icon = display.TrayIcons().constFirst();
    ASSERT_TRUE(display.Click(icon.geometry.center(), 1, 2));
    EXPECT_TRUE(WaitUntil([&] { return WindowShown(); }, 10000)) << "a double click did not open the window\n"
                                                                  << display.Run("xwininfo", {"-root", "-tree"}).toStdString();
    // The window manager's title is the form's caption alone.
    EXPECT_EQ(ShownWindow().name, QStringLiteral("Downloader"));
}

TEST_F(NorvikDownloaderOnX11, WithoutShowNothingAppears)
{
    Start(false);
    ASSERT_TRUE(WaitUntil([&] { return DownloadStarted(); }, 15000));
    // Well past the start-up tray message.
    QThread::msleep(1500);
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(HasTrayIcon());
    EXPECT_FALSE(WindowShown());
}

// A display with no notification area at all, as on many kiosk and tiling set-ups.
class NorvikDownloaderWithoutTray : public NorvikDownloaderOnX11 {
protected:
    NorvikDownloaderWithoutTray()
        : NorvikDownloaderOnX11(false)
    {
    }
};

TEST_F(NorvikDownloaderWithoutTray, ShowsTheWindowInsteadOfTheIconAndCancels)
{
    Start(true);
    ASSERT_TRUE(WaitUntil([&] { return WindowShown(); }, 15000)) << "no window on a display without a tray";
    RecordProperty("window_mapped_after_ms", QString::number(sinceStart.elapsed()).toStdString());
    EXPECT_EQ(Log().count("No notification area"), 1) << Log().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return DownloadStarted(); }, 15000));

    // Cancel in the button bar, then Yes in the question.
    const XDisplay::Window window = ShownWindow();
    ASSERT_TRUE(display.Click(window.geometry.topLeft() + QPoint(50, 190)));
    AnswerYes();
    ExpectEndedAsCancel();
}

TEST_F(NorvikDownloaderWithoutTray, FixpointShowsItsWindowInsteadOfTheIcon)
{
    StartFixpoint();
    EXPECT_TRUE(WaitUntil([&] { return ShownWindow("Fixpoint Fixing").id != 0; }, 15000))
        << "no window on a display without a tray\n" << display.Run("xwininfo", {"-root", "-tree"}).toStdString();
}

TEST_F(NorvikDownloaderWithoutTray, KeyboardAloneCancelsTheRun)
{
    Start(true);
    ASSERT_TRUE(WaitUntil([&] { return WindowShown(); }, 15000)) << "no window";
    ASSERT_TRUE(WaitUntil([&] { return DownloadStarted(); }, 15000));
    // The keyboard starts on Minimize; one Tab goes to Cancel, Space presses it.
    const XDisplay::Window window = ShownWindow();
    ASSERT_TRUE(KeyTo(window, "Tab"));
    ASSERT_TRUE(KeyTo(window, "space"));
    AnswerYes();
    ExpectEndedAsCancel();
}

TEST_F(NorvikDownloaderWithoutTray, DraggingTheCaptionMovesTheWindowWithNoWindowManager)
{
    Start(true);
    ASSERT_TRUE(WaitUntil([&] { return WindowShown(); }, 15000)) << "no window";
    // Pressed on the caption text, then on the bare title strip; moved in steps, released.
    for (const QPoint at : {QPoint(80, 20), QPoint(300, 20)}) {
        const QRect before = ShownWindow().geometry;
        const QPoint from = before.topLeft() + at;
        QStringList steps{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
        for (int i = 1; i <= 5; ++i)
            steps << "mousemove" << QString::number(from.x() + 12 * i) << QString::number(from.y() + 8 * i) << "sleep" << "0.05";
        steps << "mouseup" << "1";
        display.Run("xdotool", steps, 10000);
        EXPECT_TRUE(WaitUntil([&] { return ShownWindow().geometry.topLeft() == before.topLeft() + QPoint(60, 40); }))
            << "pressed at " << at.x() << "," << at.y() << ": from " << before.x() << "," << before.y() << " to "
            << ShownWindow().geometry.x() << "," << ShownWindow().geometry.y();
    }
}

struct BoxCase {
    const char* name;
    XDisplay::Server server;
    bool windowManager;
};

void PrintTo(const BoxCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cancel question on a display with no notification area: Xvfb or a real X server (Xorg with
// the dummy video driver), bare or with a window manager (openbox) that frames and places the
// boxes.
class NorvikDownloaderBoxes : public NorvikDownloaderOnX11, public ::testing::WithParamInterface<BoxCase> {
protected:
    NorvikDownloaderBoxes() : NorvikDownloaderOnX11(false, GetParam().server) {}
    void SetUp() override
    {
        if (GetParam().windowManager && QStandardPaths::findExecutable("openbox").isEmpty())
            GTEST_SKIP() << "openbox is not installed";
        NorvikDownloaderOnX11::SetUp();
        if (IsSkipped() || HasFatalFailure() || !GetParam().windowManager)
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        wm.setProcessEnvironment(env);
        wm.start("openbox", {"--sm-disable"});
        ASSERT_TRUE(wm.waitForStarted(5000));
        // openbox announces itself on the root window once it manages the screen.
        ASSERT_TRUE(WaitUntil([&] { return display.Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }, 10000))
            << "openbox did not start";
    }
    void TearDown() override
    {
        NorvikDownloaderOnX11::TearDown();
        StopPeer(wm);
    }
    // The program's box comes up and, on the screen's picture, is mostly its light face: a black
    // rectangle is none of it. The box is the smallest of the `count` shown windows whose titles
    // start with `title`.
    void ExpectBoxReadable(const char* kind, const QString& title, int count = 1)
    {
        ASSERT_TRUE(WaitUntil([&] { return BoxWindow(title, count).id != 0; }, 15000))
            << "no " << kind << " box\n"
            << display.Run("xwininfo", {"-root", "-tree"}).toStdString();
        // Looked for anew each time: a window manager may place the box after it has shown.
        QRect box;
        auto light = [&] {
            box = BoxWindow(title, count).geometry;
            const QImage screen = display.Grab();
            int n = 0;
            for (int y = box.top(); y <= box.bottom(); y += 2)
                for (int x = box.left(); x <= box.right(); x += 2)
                    n += QColor(screen.pixel(x, y)).lightness() > 200;
            return n;
        };
        const bool readable = WaitUntil([&] { return light() > box.width() * box.height() / 8; });
        display.Screenshot(QString::fromStdString(::testing::TempDir()) + "NorvikDownloader-" + kind + "-"
                           + GetParam().name + ".png");
        EXPECT_TRUE(readable) << kind << ": " << light() << " light pixels at " << box.x() << "," << box.y() << " "
                              << box.width() << "x" << box.height() << "\n"
                              << display.Run("xwininfo", {"-root", "-tree"}).toStdString();
    }
    // The smallest of the shown windows whose titles start with `title` when there are `count`
    // of them; a null id otherwise.
    XDisplay::Window BoxWindow(const QString& title, int count) const
    {
        QList<XDisplay::Window> shown;
        for (const XDisplay::Window& w : display.Windows())
            if (w.name.startsWith(title) && w.geometry.width() > 1 && display.IsViewable(w.id))
                shown << w;
        std::sort(shown.begin(), shown.end(), [](const XDisplay::Window& l, const XDisplay::Window& r) {
            return l.geometry.width() * l.geometry.height() < r.geometry.width() * r.geometry.height();
        });
        return shown.size() == count ? shown.constFirst() : XDisplay::Window{};
    }

    QProcess wm;
};

TEST_P(NorvikDownloaderBoxes, CancelQuestionIsReadableOnTheScreen)
{
    Start(true);
    ASSERT_TRUE(WaitUntil([&] { return WindowShown(); }, 15000)) << "no window";
    ASSERT_TRUE(WaitUntil([&] { return DownloadStarted(); }, 15000));
    const XDisplay::Window window = ShownWindow();
    // The window manager may have placed the window anew: click where it is now.
    ASSERT_TRUE(display.Click(window.geometry.topLeft() + QPoint(50, 190)));
    ExpectBoxReadable("question", "Norvik Downloader");
    AnswerYes();
    ExpectEndedAsCancel();
}

TEST_P(NorvikDownloaderBoxes, ResultBoxIsReadableOnTheScreen)
{
    // A small download whose digest is not the list's: the run ends with the corrupt-file box.
    ASSERT_TRUE(TestFolders::WriteAll(www + "/small.sh", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(TestFolders::WriteAll(www + "/small.ini",
                                      QStringLiteral("[Small]\r\nDownloadUrl=%1\r\nmd5=00\r\nGroup=1\r\nOrder=1\r\n")
                                          .arg(nginx->Url("/small.sh"))
                                          .toUtf8()));
    Start(true, QStringLiteral(NORVIK_DOWNLOADER), {"/Config=" + nginx->Url("/small.ini"), "Small"});
    // The box has the window's title and comes over it.
    ExpectBoxReadable("result", "Downloader", 2);
    if (HasFatalFailure())
        return;
    // OK, from the keyboard, ends the run.
    ASSERT_TRUE(KeyTo(BoxWindow("Downloader", 2), "Return"));
    EXPECT_TRUE(program.waitForFinished(15000)) << "the run went on after the box";
}

INSTANTIATE_TEST_SUITE_P(Displays, NorvikDownloaderBoxes,
                         ::testing::Values(BoxCase{"xvfb", XDisplay::Server::Xvfb, false},
                                           BoxCase{"xvfbOpenbox", XDisplay::Server::Xvfb, true},
                                           BoxCase{"xorgDummy", XDisplay::Server::XorgDummy, false},
                                           BoxCase{"xorgDummyOpenbox", XDisplay::Server::XorgDummy, true}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// weston on a runtime folder of the test's own: headless, which needs no screen but takes no
// input either, or as a window on an X display (its X11 backend), whose keyboard then reaches the
// compositor's clients as a seat's keyboard.
class Weston {
public:
    ~Weston() { Stop(); }
    // Why weston cannot run here; empty when it can.
    static QString Missing()
    {
        for (const char* tool : {"weston", "weston-screenshooter"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QStringLiteral("%1 is not installed (package weston)").arg(QLatin1String(tool));
        if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so"))
            return QStringLiteral("Qt's Wayland platform is not installed (package qt6-wayland)");
        return {};
    }
    // Starts weston headless, or in a window on `x11Display`; true once its socket is there.
    bool Start(const QString& runtimeDir, const QString& x11Display = {})
    {
        runtime = runtimeDir;
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.remove("WAYLAND_DISPLAY");
        if (!x11Display.isEmpty())
            env.insert("DISPLAY", x11Display);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(runtime);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("weston",
                      {x11Display.isEmpty() ? "--backend=headless-backend.so" : "--backend=x11-backend.so",
                       "--use-pixman", "--socket=" + Socket, "--width=800", "--height=600", "--debug",
                       "--idle-time=0"});
        return process.waitForStarted(5000)
            && WaitUntil([&] { return QFileInfo::exists(runtime + "/" + Socket); }, 15000);
    }
    QByteArray Output() { return process.readAll(); }
    void Stop() { StopPeer(process); }
    // What a Wayland client of this compositor needs in its environment.
    QMap<QString, QString> ClientEnvironment() const
    {
        return {
            {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", Socket}, {"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ""}};
    }
    // The compositor's picture of its screen, or a null image.
    QImage Screenshot()
    {
        for (const QString& old : QDir(runtime).entryList({"wayland-screenshot-*.png"}))
            QFile::remove(runtime + "/" + old);
        QProcess shooter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : ClientEnvironment().asKeyValueRange())
            env.insert(name, value);
        shooter.setProcessEnvironment(env);
        shooter.setWorkingDirectory(runtime);
        shooter.start("weston-screenshooter", {});
        if (!shooter.waitForFinished(10000))
            shooter.kill();
        const QStringList shots = QDir(runtime).entryList({"wayland-screenshot-*.png"});
        return shots.isEmpty() ? QImage() : QImage(runtime + "/" + shots.constFirst());
    }

private:
    inline static const QString Socket = QStringLiteral("norvik-test");
    QString runtime;
    QProcess process;
};

// The window as a screen reader meets it over the accessibility bus (AT-SPI), on X11 and under
// a Wayland compositor (weston, headless), where the accessibility bus is the same D-Bus bus.
class NorvikDownloaderOverAtSpi : public NorvikDownloaderWithoutTray, public ::testing::WithParamInterface<bool> {
protected:
    bool OnWayland() const { return GetParam(); }
    static QString Launcher() { return QStringLiteral("/usr/libexec/at-spi-bus-launcher"); }
    static QString Python() { return QStringLiteral("/usr/bin/python3"); }
    void SetUp() override
    {
        if (!QFileInfo(Launcher()).isExecutable() || QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "at-spi2-core or dbus-daemon is not installed";
        QProcess check;
        check.start(Python(), {"-c", "import pyatspi"});
        if (!check.waitForFinished(20000) || check.exitCode() != 0)
            GTEST_SKIP() << "python3-pyatspi is not installed";
        if (OnWayland() && !Weston::Missing().isEmpty())
            GTEST_SKIP() << Weston::Missing().toStdString();
        NorvikDownloaderWithoutTray::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (OnWayland()) {
            ASSERT_TRUE(weston.Start(folders.Path("runtime")))
                << "weston did not start: " << weston.Output().toStdString();
            extraEnv.insert(weston.ClientEnvironment());
        }
        ASSERT_TRUE(bus.IsRunning());
        QDBusConnection connection = bus.Connect();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        launcher.setProcessEnvironment(env);
        launcher.start(Launcher(), {"--launch-immediately"});
        ASSERT_TRUE(launcher.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return connection.interface()->isServiceRegistered("org.a11y.Bus").value(); }))
            << "the accessibility bus did not start";
        extraEnv.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    void TearDown() override
    {
        NorvikDownloaderWithoutTray::TearDown();
        StopPeer(launcher);
    }
    QJsonObject Probe(const QStringList& extra = {})
    {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        probe.setProcessEnvironment(env);
        probe.start(Python(), QStringList{QStringLiteral(ATSPI_PROBE), QStringLiteral("NorvikDownloader")} + extra);
        if (!probe.waitForFinished(30000))
            probe.kill();
        probeErrors = probe.readAllStandardError();
        return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    }
    static QJsonObject Find(const QJsonObject& probe, const QString& role, const QString& name)
    {
        for (const QJsonValue& o : probe["objects"].toArray())
            if (o["role"].toString() == role && o["name"].toString() == name)
                return o.toObject();
        return {};
    }

    PrivateSessionBus bus;
    QProcess launcher;
    QByteArray probeErrors;
    Weston weston;
};

TEST_P(NorvikDownloaderOverAtSpi, ButtonsProgressAndTextsHaveRolesNamesAndActions)
{
    Start(true);
    if (!OnWayland()) {
        ASSERT_TRUE(WaitUntil([&] { return WindowShown(); }, 15000)) << "no window";
    }
    QJsonObject seen;
    // The download has begun once the bar has left 0.
    ASSERT_TRUE(WaitUntil([&] {
        seen = Probe();
        return Find(seen, "progress bar", "Progress")["value"].toDouble() > 0;
    }, 30000)) << QJsonDocument(seen).toJson().toStdString() << probeErrors.toStdString();

    for (const char* button : {"Minimize", "Cancel", "Close"}) {
        const QJsonObject o = Find(seen, "push button", button);
        ASSERT_FALSE(o.isEmpty()) << button << " is no push button\n" << QJsonDocument(seen).toJson().toStdString();
        EXPECT_TRUE(o["focusable"].toBool()) << button;
        QStringList actions;
        for (const QJsonValue& a : o["actions"].toArray())
            actions << a.toString().toLower();
        EXPECT_TRUE(actions.contains("press")) << button << ": " << actions.join(",").toStdString();
    }
    EXPECT_FALSE(Find(seen, "label", "Norvik Downloader").isEmpty()) << QJsonDocument(seen).toJson().toStdString();
    EXPECT_LE(Find(seen, "progress bar", "Progress")["value"].toDouble(), 100);

    // Nothing else: every object below the application named, each name once, no design names
    // of the edges; the window is a window.
    QStringList names;
    const QJsonArray objects = seen["objects"].toArray();
    for (const QJsonValue& o : objects) {
        const QString role = o["role"].toString();
        const QString name = o["name"].toString();
        if (role == "application")
            continue;
        EXPECT_FALSE(name.isEmpty()) << "a " << role.toStdString() << " without a name";
        EXPECT_FALSE(name.startsWith("lbl_", Qt::CaseInsensitive)) << name.toStdString();
        EXPECT_NE(role, "filler") << name.toStdString();
        names << name;
        // Qt's bridge gives whatever has a value (the progress bar) Increase and Decrease of its
        // own; nothing else offers an action beyond pressing and focusing.
        if (role == "progress bar")
            continue;
        for (const QJsonValue& action : o["actions"].toArray())
            EXPECT_TRUE(action.toString() == "Press" || action.toString() == "SetFocus")
                << name.toStdString() << ": " << action.toString().toStdString();
    }
    EXPECT_EQ(names.count("Minimize"), 1) << names.join(", ").toStdString();
    EXPECT_EQ(names.count("Downloader"), 1) << names.join(", ").toStdString();

    // Cancel pressed through its action asks the question; Yes ends the run. The compositor
    // takes no keys from a test, so under Wayland Yes is pressed through its action as well.
    const QJsonObject pressed = Probe({"--press", "Cancel"});
    ASSERT_TRUE(pressed["pressed"].toBool()) << probeErrors.toStdString();
    if (OnWayland()) {
        QJsonObject yes;
        ASSERT_TRUE(WaitUntil(
            [&] {
                return (yes = Probe({"--press", "Yes"}))["pressed"].toBool();
            },
            10000))
            << "no Yes in a cancel question\n"
            << QJsonDocument(yes).toJson().toStdString() << probeErrors.toStdString();
    } else {
        AnswerYes();
    }
    ExpectEndedAsCancel();
}

INSTANTIATE_TEST_SUITE_P(Platforms, NorvikDownloaderOverAtSpi, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "wayland" : "x11"; });

// A Wayland session: weston's headless compositor, which needs no screen, and Qt's Wayland
// platform. The compositor places the window and has no notification area Qt can use here.
class NorvikDownloaderOnWayland : public NorvikDownloaderWithoutTray {
protected:
    void SetUp() override
    {
        if (!Weston::Missing().isEmpty())
            GTEST_SKIP() << Weston::Missing().toStdString();
        NorvikDownloaderWithoutTray::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(weston.Start(folders.Path("runtime"), Nested() ? display.Name() : QString()))
            << "weston did not start: " << weston.Output().toStdString();
        extraEnv.insert(weston.ClientEnvironment());
    }
    void TearDown() override
    {
        NorvikDownloaderWithoutTray::TearDown();
        weston.Stop();
    }
    virtual bool Nested() const { return false; }
    QImage Screenshot() { return weston.Screenshot(); }
    // Pixels of the window's frame colour: the title strip and the button bar.
    static int FramePixels(const QImage& shot)
    {
        int n = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                n += shot.pixelColor(x, y) == QColor(26, 36, 45);
        return n;
    }

    // The rectangle of the window's frame colour on the screen: the window's bounds.
    static QRect FrameBounds(const QImage& shot)
    {
        QRect bounds;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == QColor(26, 36, 45))
                    bounds |= QRect(x, y, 1, 1);
        return bounds;
    }

    Weston weston;
};

// The same under weston in a window on the X display: keys typed there with xdotool reach the
// compositor's clients through its keyboard, as a user's would.
class NorvikDownloaderOnWaylandWithKeyboard : public NorvikDownloaderOnWayland {
protected:
    bool Nested() const override { return true; }
    // Light pixels in the left half of the window's button bar (the lowest 50 rows down to the
    // last of the frame colour): Cancel's text, and its focus mark once the keyboard is on it.
    static int CancelMarks(const QImage& shot)
    {
        const QRect bounds = FrameBounds(shot);
        int n = 0;
        for (int y = std::max(bounds.top(), bounds.bottom() - 50); y <= bounds.bottom(); ++y)
            for (int x = bounds.left(); x < bounds.center().x(); ++x)
                n += shot.pixelColor(x, y).lightness() > 128;
        return n;
    }
    // Clicks the window's body, right of its middle where nothing answers a click, on the
    // compositor's window.
    bool ClickBody()
    {
        const QRect bounds = FrameBounds(Screenshot());
        for (const XDisplay::Window& w : display.Windows())
            if (w.name.startsWith("Weston Compositor") && display.IsViewable(w.id) && !bounds.isEmpty())
                return display.Click(
                    w.geometry.topLeft()
                    + QPoint(bounds.left() + bounds.width() * 3 / 4, bounds.top() + bounds.height() * 3 / 5));
        return false;
    }
    // Types `key` into the compositor's window.
    bool Type(const QString& key)
    {
        for (const XDisplay::Window& w : display.Windows())
            if (w.name.startsWith("Weston Compositor") && display.IsViewable(w.id))
                return KeyTo(w, key);
        return false;
    }
};

TEST_F(NorvikDownloaderOnWaylandWithKeyboard, KeyboardAloneCancelsTheRun)
{
    Start(true);
    // The window is up once the compositor shows its frame colour.
    ASSERT_TRUE(WaitUntil([&] { return FramePixels(Screenshot()) > 1000; }, 20000))
        << "no window on the compositor's screen; " << program.readAllStandardError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return DownloadStarted(); }, 15000));
    // One Tab from Minimize to Cancel, Space presses it, Return answers the question's default,
    // Yes. A Space on Minimize would hide the window and leave the run going. weston does not
    // always hand a new window the keyboard (more often not when the machine is busy): a Tab
    // that leaves no focus mark on Cancel found no window, and after a click on the window's
    // body, as a user would give it the keyboard, Tab is typed again.
    const int unmarked = CancelMarks(Screenshot());
    bool marked = false;
    for (int attempt = 0; attempt < 3 && !marked; ++attempt) {
        if (attempt > 0) {
            ASSERT_TRUE(ClickBody());
        }
        ASSERT_TRUE(Type("Tab"));
        marked = WaitUntil([&] { return CancelMarks(Screenshot()) > unmarked + 20; }, 5000);
    }
    ASSERT_TRUE(marked) << "Tab put no focus mark on Cancel: " << unmarked << " light pixels before, "
                        << CancelMarks(Screenshot()) << " after";
    ASSERT_TRUE(Type("space"));
    QThread::msleep(1000);
    Screenshot().save(QString::fromStdString(::testing::TempDir()) + "NorvikDownloader-wayland-question.png");
    ASSERT_TRUE(Type("Return"));
    ExpectEndedAsCancel();
}

TEST_F(NorvikDownloaderOnWayland, WindowShowsUnderACompositor)
{
    Start(true);
    QImage shot;
    // The title strip and the button bar show thousands of pixels of the frame colour (a
    // quarter of them counted); the compositor's own background has none.
    EXPECT_TRUE(WaitUntil([&] {
        shot = Screenshot();
        return FramePixels(shot) > 1000;
    }, 20000)) << "no window on the compositor's screen; " << program.readAllStandardError().toStdString();
    if (!shot.isNull())
        shot.save(QString::fromStdString(::testing::TempDir()) + "NorvikDownloader-wayland.png");
    EXPECT_EQ(program.state(), QProcess::Running);
}

TEST_F(NorvikDownloaderOnWayland, FixpointWindowShowsUnderACompositor)
{
    StartFixpoint();
    EXPECT_TRUE(WaitUntil([&] { return FramePixels(Screenshot()) > 1000; }, 20000))
        << "no window on the compositor's screen; " << program.readAllStandardError().toStdString();
}

// Who hosts the StatusNotifier items of a desktop.
enum class TrayHost {
    OwnWatcher, // the test's own watcher, which only records registrations
    XfcePanel,  // xfce4-panel with only its systray plugin, which hosts the items and is the watcher
};

struct DesktopCase {
    const char* name;
    TrayHost host;
    bool fixpoint;
    const char* title; // of the balloon
    const char* text;
};

void PrintTo(const DesktopCase& c, std::ostream* os)
{
    *os << c.name;
}

// A desktop whose tray is a StatusNotifier host and whose balloons are notifications shown by
// dunst, on a session bus of the test's own.
class NorvikDownloaderOnStatusNotifierDesktop : public NorvikDownloaderOnX11,
                                                public ::testing::WithParamInterface<DesktopCase> {
protected:
    NorvikDownloaderOnStatusNotifierDesktop()
        : NorvikDownloaderOnX11(false)
    {
    }
    void SetUp() override
    {
        for (const char* tool : {"dbus-daemon", "dbus-monitor", "dunst", "dunstctl"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (packages dbus-daemon, dbus-bin, dunst)";
        if (GetParam().host == TrayHost::XfcePanel
            && (QStandardPaths::findExecutable("xfce4-panel").isEmpty() || Xfconfd().isEmpty()))
            GTEST_SKIP() << "xfce4-panel or xfconfd is not installed (packages xfce4-panel, xfconf)";
        NorvikDownloaderOnX11::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(bus.IsRunning());
        connection = bus.Connect();
        ASSERT_TRUE(connection.isConnected());
        if (GetParam().host == TrayHost::OwnWatcher) {
            watcher.Watch(connection);
            ASSERT_TRUE(
                connection.registerObject("/StatusNotifierWatcher", &watcher,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
            ASSERT_TRUE(connection.registerService("org.kde.StatusNotifierWatcher"));
        } else {
            StartPanel();
            if (HasFatalFailure())
                return;
        }

        dunst.setProcessEnvironment(DesktopEnvironment());
        dunst.start("dunst", {});
        ASSERT_TRUE(dunst.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return Registered("org.freedesktop.Notifications"); }))
            << "dunst did not take the notification service";
        // The server tells only the notification's sender that it closed; a monitor sees it too.
        monitor.start("dbus-monitor",
                      {"--session",
                       "type='signal',interface='org.freedesktop.Notifications',"
                       "member='NotificationClosed'"});
        ASSERT_TRUE(monitor.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return monitor.bytesAvailable() > 0; })) << "dbus-monitor did not start";
    }
    // The reasons the server gave for each notification it closed: 1 expired, 2 dismissed by the
    // user, 3 closed through its CloseNotification call.
    QList<uint> ClosedReasons()
    {
        monitorOutput += monitor.readAllStandardOutput();
        // Each signal is its line, then the id and the reason as "   uint32 N".
        QList<uint> reasons;
        const QList<QByteArray> lines = monitorOutput.split('\n');
        for (qsizetype i = 0; i + 2 < lines.size(); ++i)
            if (lines[i].startsWith("signal") && lines[i].contains("member=NotificationClosed"))
                reasons << lines[i + 2].trimmed().mid(7).toUInt();
        return reasons;
    }
    void TearDown() override
    {
        NorvikDownloaderOnX11::TearDown();
        // The panel before its settings store, which it writes to as it goes.
        for (QProcess* peer : {&monitor, &dunst, &panel, &xfconfd})
            StopPeer(*peer);
    }
    static QString Xfconfd()
    {
        for (const QString& dir : QDir("/usr/lib").entryList({"*"}, QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo(QStringLiteral("/usr/lib/%1/xfce4/xfconf/xfconfd").arg(dir)).isExecutable())
                return QStringLiteral("/usr/lib/%1/xfce4/xfconf/xfconfd").arg(dir);
        return {};
    }
    // The desktop's programs see the display, the private bus and folders of the test's own,
    // never the user's settings.
    QProcessEnvironment DesktopEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        env.insert("XDG_CONFIG_HOME", folders.Path("desktop/config"));
        env.insert("XDG_DATA_HOME", folders.Path("desktop/data"));
        env.insert("XDG_CACHE_HOME", folders.Path("desktop/cache"));
        // GTK would start an accessibility bus of its own on the private bus.
        env.insert("NO_AT_BRIDGE", "1");
        return env;
    }
    bool Registered(const QString& service) { return connection.interface()->isServiceRegistered(service).value(); }
    // One panel along the top edge holding the systray plugin alone (xfce4-panel.xml). The panel
    // reads its layout from its settings store, xfconfd, which the test starts itself (rather than leaving it to
    // bus activation) so that it reads the layout from the test's folder.
    void StartPanel()
    {
        const QString channels = folders.Path("desktop/config/xfce4/xfconf/xfce-perchannel-xml");
        ASSERT_TRUE(QDir().mkpath(channels));
        ASSERT_TRUE(QFile::copy(QStringLiteral(XFCE_PANEL_LAYOUT), channels + "/xfce4-panel.xml"));
        xfconfd.setProcessEnvironment(DesktopEnvironment());
        xfconfd.start(Xfconfd(), {});
        ASSERT_TRUE(xfconfd.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return Registered("org.xfce.Xfconf"); }, 10000))
            << "xfconfd did not take its bus name";
        panel.setProcessEnvironment(DesktopEnvironment());
        panel.setProcessChannelMode(QProcess::MergedChannels);
        // No window manager on this display; the panel need not wait for one.
        panel.start("xfce4-panel", {"--disable-wm-check"});
        ASSERT_TRUE(panel.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Registered("org.kde.StatusNotifierWatcher")
                    && WatcherProperty("IsStatusNotifierHostRegistered").toBool();
            },
            15000))
            << "the panel's systray did not become a StatusNotifier host: " << panel.readAll().toStdString();
    }
    // What the panel shows on the screen; a null image without a panel.
    QImage PanelPicture() const
    {
        for (const XDisplay::Window& w : display.Windows())
            if (w.name == QLatin1String("xfce4-panel") && w.geometry.height() > 10 && display.IsViewable(w.id))
                return display.Grab().copy(w.geometry);
        return {};
    }
    QVariant WatcherProperty(const QString& name)
    {
        return Property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        name);
    }
    QVariant Property(const QString& service, const QString& path, const QString& interface, const QString& name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        get << interface << name;
        // The loop runs meanwhile: the program may be waiting on a call to the test's own
        // watcher before it answers.
        const QDBusPendingCall pending = connection.asyncCall(get, 5000);
        WaitUntil([&] { return pending.isFinished(); }, 6000);
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }
    // The items the desktop's watcher holds: a bus name, or a bus name and an object path.
    QStringList Items()
    {
        if (GetParam().host == TrayHost::OwnWatcher)
            return watcher.items;
        return WatcherProperty("RegisteredStatusNotifierItems").toStringList();
    }
    QVariant ItemProperty(const QString& item, const QString& name)
    {
        const qsizetype slash = item.indexOf(u'/');
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
        return Property(item.left(slash), path, "org.kde.StatusNotifierItem", name);
    }

    QByteArray Dunstctl(const QStringList& args)
    {
        QProcess ctl;
        ctl.start("dunstctl", args);
        if (!ctl.waitForFinished(5000))
            ctl.kill();
        return ctl.readAllStandardOutput().trimmed();
    }
    // Summary and body of every notification dunst has closed, newest first.
    QList<QPair<QString, QString>> History()
    {
        QList<QPair<QString, QString>> shown;
        const QJsonArray lists = QJsonDocument::fromJson(Dunstctl({"history"})).object().value("data").toArray();
        for (const QJsonValue& list : lists)
            for (const QJsonValue& n : list.toArray())
                shown.append({n["summary"]["data"].toString(), n["body"]["data"].toString()});
        return shown;
    }
    std::string Shown()
    {
        std::string text = "displayed " + Dunstctl({"count", "displayed"}).toStdString() + ", waiting "
            + Dunstctl({"count", "waiting"}).toStdString() + ", closed:";
        for (const auto& [summary, body] : History())
            text += "\n  \"" + summary.toStdString() + "\" / \"" + body.toStdString() + "\"";
        return text;
    }

    PrivateSessionBus bus;
    QDBusConnection connection{QString()};
    StatusNotifierWatcher watcher;
    QProcess monitor;
    QByteArray monitorOutput;
    QProcess xfconfd;
    QProcess panel;
    QProcess dunst;
};

TEST_P(NorvikDownloaderOnStatusNotifierDesktop, IconRegistersAndOneBalloonComesAndGoes)
{
    const DesktopCase c = GetParam();
    const QImage emptyPanel = PanelPicture();
    if (c.fixpoint)
        StartFixpoint();
    else
        Start(true);
    ASSERT_TRUE(WaitUntil([&] { return !Items().isEmpty(); }, 15000)) << "no icon registered with the watcher";
    const QString item = Items().constFirst();
    EXPECT_TRUE(WaitUntil([&] { return ItemProperty(item, "Status").isValid(); })) << "the icon does not answer";
    EXPECT_EQ(ItemProperty(item, "Status").toString().isEmpty(), false);
    if (c.host == TrayHost::XfcePanel) {
        // The panel has fetched the icon's picture and shows it.
        EXPECT_TRUE(WaitUntil([&] { return PanelPicture() != emptyPanel; }, 10000)) << "the panel shows no icon";
        display.Screenshot(QString::fromStdString(::testing::TempDir()) + c.name + "-panel.png");
    }

    // The start-up balloon is shown, then taken down by the program itself: through the
    // server's close call, not left to expire.
    ASSERT_TRUE(WaitUntil([&] { return !History().isEmpty(); }, 20000)) << "no balloon was closed; " << Shown();
    ASSERT_TRUE(WaitUntil([&] { return !ClosedReasons().isEmpty(); })) << "the server reported no balloon closed";
    EXPECT_EQ(ClosedReasons().constFirst(), 3u) << "closed for another reason than the program's call";
    EXPECT_EQ(Dunstctl({"count", "displayed"}), "0");
    EXPECT_EQ(Dunstctl({"count", "waiting"}), "0");
    // A while longer: nothing else comes.
    QThread::msleep(1500);
    const auto shown = History();
    ASSERT_EQ(shown.size(), 1) << Shown();
    EXPECT_EQ(shown[0].first, QLatin1String(c.title));
    EXPECT_EQ(shown[0].second, QLatin1String(c.text));
    EXPECT_EQ(Dunstctl({"count", "displayed"}), "0");
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(WindowShown()) << "the window shows although the icon is in a tray";
    EXPECT_EQ(Items(), QStringList{item});

    // The run ends as a session's end ends it: the icon leaves the tray, and no notification
    // is left behind.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_TRUE(WaitUntil([&] { return Items().isEmpty(); })) << Items().join(", ").toStdString();
    EXPECT_EQ(History().size(), 1) << Shown();
    EXPECT_EQ(ClosedReasons().size(), 1);
    EXPECT_EQ(Dunstctl({"count", "displayed"}), "0");
    EXPECT_EQ(Dunstctl({"count", "waiting"}), "0");
}

// A StatusNotifier host opens the window on a single click, and the balloon says so.
INSTANTIATE_TEST_SUITE_P(Hosts, NorvikDownloaderOnStatusNotifierDesktop,
                         ::testing::Values(DesktopCase{"ownWatcher", TrayHost::OwnWatcher, false, "Downloader",
                                                       "Downloading is in process. Click the icon to view details."},
                                           DesktopCase{"xfcePanel", TrayHost::XfcePanel, false, "Downloader",
                                                       "Downloading is in process. Click the icon to view details."},
                                           DesktopCase{"xfcePanelFixpoint", TrayHost::XfcePanel, true, "Tidemark",
                                                       "Fixing is in process. Click the icon to view details."}),
                         [](const ::testing::TestParamInfo<DesktopCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "NorvikDownloaderX11Test.moc"
