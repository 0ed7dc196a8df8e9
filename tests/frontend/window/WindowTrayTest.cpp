// The window and its tray icon on a real X display: Xvfb with trayer as the notification area,
// clicked with the X server's own pointer.
#include "controls/TCCTrayIcon.h"
#include "frontend/window/TDownloaderWindow.h"
#include "support/WaitUntil.h"
#include "support/XDisplay.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <vector>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

XDisplay* g_display = nullptr;

// Stands in for the window manager's part of a window move: Xvfb has none, so this connection
// announces _NET_WM_MOVERESIZE on the root window (before the application reads what the
// window manager supports) and collects the move requests that windows send to the root.
class MoveRequests {
public:
    explicit MoveRequests(const QString& display)
        : m_c(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_moveResize = Atom("_NET_WM_MOVERESIZE");
        const xcb_atom_t supported[] = {m_moveResize};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 1, supported);
        // Notify, not redirect: the request reaches every listener of either kind, and without
        // the redirect the windows still map by themselves.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
    }
    ~MoveRequests() { xcb_disconnect(m_c); }
    MoveRequests(const MoveRequests&) = delete;
    MoveRequests& operator=(const MoveRequests&) = delete;

    // Reads what has arrived; answers how many move requests came for `window` so far.
    int For(unsigned long window)
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(e);
                // data32[2] is the direction; 8 asks for a move.
                if (message->type == m_moveResize && message->data.data32[2] == 8)
                    m_windows.push_back(message->window);
            }
            std::free(e);
        }
        return int(std::count(m_windows.begin(), m_windows.end(), window));
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_c, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_atom_t m_moveResize = XCB_ATOM_NONE;
    std::vector<unsigned long> m_windows;
};

MoveRequests* g_moves = nullptr;

class WindowTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_display)
            GTEST_SKIP() << "Xvfb or trayer is not installed";
        ASSERT_TRUE(g_display->IsRunning()) << qPrintable(g_display->Error());
        ASSERT_TRUE(g_display->TrayRunning());
        window = std::make_unique<TDownloaderWindow>();
        window->ApplyRegion();
        window->SetTrayEnabled(true);
        window->Tray()->Loaded();
        ASSERT_TRUE(WaitUntil([&] { return window->Tray()->IsDocked() && !g_display->TrayIcons().isEmpty(); }));
        Open();
    }
    void TearDown() override
    {
        if (HasFailure() && g_display)
            g_display->Screenshot(QString::fromStdString(::testing::TempDir()) + QStringLiteral("WindowTray-failure.png"));
        window.reset();
    }

    void Open()
    {
        window->OpenHandler();
        ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
    }
    bool Shown() const { return window->isVisible() && !window->isMinimized() && g_display->IsViewable(window->winId()); }
    bool InTray() const { return !g_display->IsViewable(window->winId()); }

    QPoint IconCentre() const
    {
        const QList<XDisplay::Window> icons = g_display->TrayIcons();
        return icons.isEmpty() ? QPoint() : icons.first().geometry.center();
    }
    // A point of the window in the root window's coordinates.
    QPoint OnWindow(QPoint local) const { return window->mapToGlobal(local); }

    void CloseToTray()
    {
        ASSERT_TRUE(g_display->Click(OnWindow(QPoint(451, 19))));
        ASSERT_TRUE(WaitUntil([&] { return InTray(); }));
    }

    std::unique_ptr<TDownloaderWindow> window;
};

TEST_F(WindowTray, CloseButtonHidesToTheTrayAndDoubleClickBringsItBack)
{
    // A picture of the whole screen for a person to look at: the window over trayer's panel.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(300);
    g_display->Screenshot(QString::fromStdString(::testing::TempDir()) + QStringLiteral("WindowTray-open.png"));
    CloseToTray();
    EXPECT_TRUE(window->Tray()->HideOnMinimize());
    EXPECT_FALSE(g_display->TrayIcons().isEmpty()) << "the icon stays while the window is away";

    ASSERT_TRUE(g_display->Click(IconCentre(), 1, 2));
    EXPECT_TRUE(WaitUntil([&] { return Shown(); })) << window->isVisible() << window->isMinimized() << g_display->IsViewable(window->winId());
    EXPECT_FALSE(window->Tray()->HideOnMinimize());
}

TEST_F(WindowTray, SingleClickOnTheIconDoesNothing)
{
    CloseToTray();
    QSignalSpy ups(window->Tray(), &TCCTrayIcon::OnLButtonUp);
    ASSERT_TRUE(g_display->Click(IconCentre(), 1, 1));
    // The click has been seen once the icon has told its release.
    ASSERT_TRUE(WaitUntil([&] { return ups.count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(InTray());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTray, OpenInTheMenuBringsTheWindowBack)
{
    CloseToTray();
    auto* menu = window->findChild<QMenu*>(QStringLiteral("PopMenu"));
    auto* open = window->findChild<QAction*>(QStringLiteral("nOpen"));
    ASSERT_TRUE(menu && open);
    ASSERT_TRUE(g_display->Click(IconCentre(), 3, 1));
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(open).center());
    ASSERT_TRUE(g_display->Click(item));
    EXPECT_TRUE(WaitUntil([&] { return Shown(); }));
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(WindowTray, EscapeHidesToTheTray)
{
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
    ASSERT_TRUE(g_display->Key(QStringLiteral("Escape")));
    EXPECT_TRUE(WaitUntil([&] { return InTray(); }));
}

// A box over the window is on the screen's picture as it shows, not as a black rectangle.
TEST_F(WindowTray, BoxOverTheWindowIsReadableInTheScreenPicture)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Norvik Downloader"), QStringLiteral("Are you sure?"),
                    QMessageBox::Yes | QMessageBox::No, window.get());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QRect area(box.mapToGlobal(QPoint(0, 0)), box.size());
    const QColor face = box.palette().color(QPalette::Window);
    auto boxPixels = [&] {
        const QImage screen = g_display->Grab();
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                n += screen.pixelColor(x, y) == face;
        return n;
    };
    // Most of the box is its face colour; a black rectangle has none of it.
    EXPECT_TRUE(WaitUntil([&] { return boxPixels() > area.width() * area.height() / 8; }))
        << boxPixels() << " of " << area.width() * area.height() / 4;
    g_display->Screenshot(QString::fromStdString(::testing::TempDir()) + QStringLiteral("WindowTray-box.png"));
}

TEST_F(WindowTray, WindowStandsInForTheTrayWhileTheAreaIsGone)
{
    window->Tray()->SetAreaCheckInterval(50);
    CloseToTray();
    g_display->StopTray();
    EXPECT_TRUE(WaitUntil([&] { return Shown(); })) << "the window stayed hidden with no tray to open it from";
    EXPECT_TRUE(window->StandsInForTray());
    // Minimise with no tray: the window stays where it can be found.
    window->MinimizeHandler();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());

    ASSERT_TRUE(g_display->StartTray());
    EXPECT_TRUE(WaitUntil([&] { return InTray() && !g_display->TrayIcons().isEmpty(); }, 15000))
        << "the window did not go back to the tray";
    EXPECT_FALSE(window->StandsInForTray());
}

// Pressing the caption, the emblem or one of the texts moves the window; the white area does not.
struct HandleCase {
    const char* name;
    QPoint at; // in the window
};

void PrintTo(const HandleCase& c, std::ostream* os) { *os << c.name; }

class DragHandle : public WindowTray, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(DragHandle, PressAsksTheWindowManagerForAMove)
{
    ASSERT_NE(g_moves, nullptr);
    const int before = g_moves->For(window->winId());
    ASSERT_TRUE(g_display->Click(OnWindow(GetParam().at)));
    EXPECT_TRUE(WaitUntil([&] { return g_moves->For(window->winId()) == before + 1; }));
}

const HandleCase kHandles[] = {
    {"lblCaption", {60, 20}},      {"imgTitle", {24, 21}},   {"lbl_Downloading", {60, 70}},
    {"lbl_Count", {430, 68}},      {"lbl_Progress", {430, 105}}, {"lbl_Speed", {430, 127}},
    {"frmbrdrHeader", {300, 20}},
};

INSTANTIATE_TEST_SUITE_P(Handles, DragHandle, ::testing::ValuesIn(kHandles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTray, PressOnTheClientAreaMovesNothing)
{
    ASSERT_NE(g_moves, nullptr);
    const int before = g_moves->For(window->winId());
    // A press on a drag handle afterwards proves the first press has been handled.
    ASSERT_TRUE(g_display->Click(OnWindow(QPoint(236, 150))));
    ASSERT_TRUE(g_display->Click(OnWindow(QPoint(60, 70))));
    ASSERT_TRUE(WaitUntil([&] { return g_moves->For(window->winId()) > before; }));
    EXPECT_EQ(g_moves->For(window->winId()), before + 1);
}

} // namespace

int main(int argc, char** argv)
{
    // The display comes before the application object, which connects to it at once.
    std::unique_ptr<XDisplay> display;
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]) == "--gtest_list_tests";
    if (!listing && XDisplay::Available(true)) {
        display = std::make_unique<XDisplay>(true);
        if (display->IsRunning())
            display->Export();
        g_display = display.get();
    }
    std::unique_ptr<MoveRequests> moves;
    if (g_display && g_display->IsRunning()) {
        moves = std::make_unique<MoveRequests>(g_display->Name());
        g_moves = moves.get();
    }
    if (!g_display)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
