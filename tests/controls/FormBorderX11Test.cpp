// The border under a real X server: a real button press on the strip reaches the window manager
// as a move request. Xvfb has no window manager, so the test takes that part itself: it announces
// _NET_WM_MOVERESIZE on the root window and listens there for the request, as a window manager
// does. The form runs in a child process of this executable on the xcb platform; xdotool presses
// the button through the server's test extension.
#include "Pictures.h"
#include "controls/TFormBorder.h"
#include "support/WaitUntil.h"

#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

extern char** environ;

namespace {

const char ChildFlag[] = "NORVIK_FORM_BORDER_CHILD";
// The _NET_WM_MOVERESIZE direction that asks for a move.
constexpr uint32_t MoveDirection = 8;

// An Xvfb on a display number of its own choosing, ended with the object.
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        // Only the write end goes to the server.
        fcntl(fds[1], F_SETFD, 0);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr};
        const int spawned = posix_spawnp(&m_pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
        close(fds[1]);
        if (spawned != 0) {
            m_pid = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~Xvfb()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Empty when the server did not start.
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The part of a window manager the border talks to.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::string& display)
        : m_c(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(m_c.get()))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c.get())).data->root;
        m_moveResize = Atom(m_c.get(), "_NET_WM_MOVERESIZE");
        const xcb_atom_t supported[] = {Atom(m_c.get(), "_NET_SUPPORTED"), m_moveResize};
        xcb_change_property(m_c.get(), XCB_PROP_MODE_REPLACE, m_root, supported[0], XCB_ATOM_ATOM, 32, 2, supported);
        // Requests are sent to the root window for whoever watches its children.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c.get(), m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c.get());
        m_ready = true;
    }

    bool Ready() const { return m_ready; }

    // The next move or resize request, if one comes.
    std::optional<xcb_client_message_event_t> WaitForRequest()
    {
        std::optional<xcb_client_message_event_t> request;
        WaitUntil([&] {
            while (std::unique_ptr<xcb_generic_event_t, decltype(&free)> e{xcb_poll_for_event(m_c.get()), &free}) {
                if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                    continue;
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(e.get());
                if (message->type == m_moveResize) {
                    request = *message;
                    return true;
                }
            }
            return false;
        });
        return request;
    }

private:
    std::unique_ptr<xcb_connection_t, XcbDisconnect> m_c;
    xcb_window_t m_root = 0;
    xcb_atom_t m_moveResize = XCB_ATOM_NONE;
    bool m_ready = false;
};

TEST(FormBorderX11, PressOnTheStripAsksTheWindowManagerToMoveTheWindow)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    Xvfb server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    FakeWindowManager wm(server.Display());
    ASSERT_TRUE(wm.Ready());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server.Display()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(ChildFlag), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FormBorderX11Child.*")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray line;
    ASSERT_TRUE(WaitUntil([&] {
        while (child.canReadLine()) {
            line = child.readLine().trimmed();
            if (line.startsWith("READY"))
                return true;
        }
        return child.state() == QProcess::NotRunning;
    }, 30000));
    const QList<QByteArray> words = line.split(' ');
    ASSERT_EQ(words.size(), 4) << line.constData();
    const int x = words[1].toInt(), y = words[2].toInt();
    const uint32_t window = words[3].toUInt();

    // xdotool on the test's display; answers its exit code.
    auto pointer = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(xdotool, args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    ASSERT_EQ(pointer({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("mousedown"),
                       QStringLiteral("1")}),
              0);

    const std::optional<xcb_client_message_event_t> request = wm.WaitForRequest();
    ASSERT_TRUE(request) << "no move request reached the window manager";
    EXPECT_EQ(request->window, window);
    EXPECT_EQ(request->data.data32[0], uint32_t(x));
    EXPECT_EQ(request->data.data32[1], uint32_t(y));
    EXPECT_EQ(request->data.data32[2], MoveDirection);
    EXPECT_EQ(request->data.data32[3], 1u); // the left button

    EXPECT_EQ(pointer({QStringLiteral("mouseup"), QStringLiteral("1")}), 0);
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
}

// The form of the test above, run in the child on the xcb platform. It reports where to press
// and stays until its input is closed.
TEST(FormBorderX11Child, ShowsAStripUntilToldToEnd)
{
    if (qEnvironmentVariableIsEmpty(ChildFlag))
        GTEST_SKIP() << "runs only as the child of FormBorderX11";
    QWidget form(nullptr, Qt::FramelessWindowHint);
    form.setGeometry(100, 100, 472, 220);
    auto* border = new TFormBorder(&form);
    border->resize(472, 40);
    border->SetEx_LeftPic(Solid(10, 40, Qt::red));
    border->SetEx_RightPic(Solid(10, 40, Qt::red));
    border->SetEx_ClientPic(Solid(4, 40, Qt::blue));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(border->geometry() == QRect(0, 0, 472, 40));

    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    // The press lands in the middle of the move area.
    const QPoint at = border->mapToGlobal(QPoint(236, 20));
    printf("READY %d %d %u\n", at.x(), at.y(), unsigned(form.winId()));
    fflush(stdout);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace
