// The window and its tray icon on a real X display: Xvfb with trayer as the notification area,
// clicked with the X server's own pointer.
#include "controls/TCCTrayIcon.h"
#include "frontend/window/TDownloaderWindow.h"
#include "support/WaitUntil.h"
#include "support/XDisplay.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

XDisplay* g_display = nullptr;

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
    if (!g_display)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
