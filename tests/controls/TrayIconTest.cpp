// The tray icon on a real X display (Xvfb) with a real notification area (trayer): docking,
// the panel restarting, clicks from xdotool, the balloon, the menu, the main window.
#include "Pictures.h"
#include "controls/TCCTrayIcon.h"
#include "controls/TImageNote.h"
#include "support/WaitUntil.h"
#include "support/XDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Set by main before any test runs and cleared after; null when no X display could be started.
XDisplay* g_display = nullptr;

// Every icon is a single 16 x 16 colour, so reading one pixel identifies it.
QIcon SolidIcon(QColor color)
{
    return QIcon(QPixmap::fromImage(Solid(16, 16, color)));
}

// The centre pixel of a 16 x 16 pixmap is enough, since the test icons are solid.
QColor IconColour(const QIcon& icon)
{
    return QColor(icon.pixmap(16, 16).toImage().pixel(8, 8));
}

// Text of count characters that shows where it was cut.
QString Numbered(int count)
{
    // Letters a..z repeat, so a cut at n characters leaves a known prefix: with 28 characters, the
    // text ends in "ab".
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(u'a' + i % 26);
    return text;
}

// The texts of the balloon on screen; empty when none is shown.
QStringList BalloonTexts()
{
    // Balloons are found by Qt's internal QBalloonTip class name; only the first visible one is
    // read. Its non-empty labels are the title and the message.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->inherits("QBalloonTip") || !w->isVisible())
            continue;
        QStringList texts;
        for (const QLabel* label : w->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        return texts;
    }
    return {};
}

// Counts every visible balloon, so a test can tell a replaced balloon from a second one stacked
// beside it.
int VisibleBalloons()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->inherits("QBalloonTip") && w->isVisible();
    return n;
}

// A red tray icon, loaded, on a display whose trayer is up.
struct TrayFixture : ::testing::Test {
    void SetUp() override
    {
        // No Xvfb or trayer: skip instead of fail. A display that is available but failed to start
        // is a failure.
        if (!XDisplay::Available())
            GTEST_SKIP() << "Xvfb or trayer is not installed";
        ASSERT_NE(g_display, nullptr);
        ASSERT_TRUE(g_display->IsRunning()) << g_display->Error().toStdString();
        // An earlier test may have stopped the tray, so each test starts it again when it is down.
        if (!g_display->TrayRunning()) {
            ASSERT_TRUE(g_display->StartTray());
        }
        // Loaded is called at once here, so fixture tests need not wait for the icon to load on
        // its own.
        tray = std::make_unique<TCCTrayIcon>();
        tray->SetIcon(SolidIcon(Qt::red));
        tray->Loaded();
    }
    void TearDown() override
    {
        // Destroying the icon first lets the wait below see the panel empty out.
        tray.reset();
        // The next test in this process starts from an empty panel.
        if (g_display && g_display->IsRunning())
            WaitUntil([] { return g_display->TrayIcons().isEmpty(); });
    }

    // The first panel client whose window is viewable; a listed window that is not yet mapped does
    // not count as docked.
    std::optional<XDisplay::Window> Docked() const
    {
        const QList<XDisplay::Window> icons = g_display->TrayIcons();
        for (const XDisplay::Window& w : icons) {
            if (g_display->IsViewable(w.id))
                return w;
        }
        return std::nullopt;
    }
    // With false, waits until no viewable icon remains.
    bool WaitDocked(bool docked = true) const
    {
        return WaitUntil([&] { return Docked().has_value() == docked; });
    }
    // (-1, -1) when nothing is docked, so a click there misses the icon and the test's later wait
    // fails.
    QPoint IconCentre() const
    {
        const auto icon = Docked();
        return icon ? icon->geometry.center() : QPoint(-1, -1);
    }
    // Clicks at `at`, first letting the double-click interval since the last click pass, so
    // Qt never joins clicks of two steps (or two tests) into a double click.
    static bool ClickAt(QPoint at, int button = 1, int count = 1)
    {
        // Static, so the gap holds across tests too. If the interval were 400 ms and the last
        // click was 150 ms ago, this waits 400 + 100 - 150 = 350 ms; once more than 500 ms have
        // passed it waits 0.
        static QElapsedTimer last;
        if (last.isValid())
            QTest::qWait(std::max<int>(0, QApplication::doubleClickInterval() + 100 - static_cast<int>(last.elapsed())));
        const bool done = g_display->Click(at, button, count);
        last.start();
        return done;
    }

    // Tests may reset or replace it; TearDown resets it before waiting for the panel to empty.
    std::unique_ptr<TCCTrayIcon> tray;
};

// A tray icon with a main window that has been shown and hidden into the tray.
struct WindowFixture : TrayFixture {
    void SetUp() override
    {
        TrayFixture::SetUp();
        // GTEST_SKIP and ASSERT in the base SetUp only return from that SetUp, so this one must
        // stop by hand.
        if (IsSkipped() || HasFatalFailure())
            return;
        window.resize(200, 100);
        window.move(300, 300);
        window.show();
        // The window is set after it is shown, so the tray takes over a visible window.
        tray->SetMainWindow(&window);
    }
    void HideIntoTray()
    {
        // Without hide on minimize, MinimizeToTray only minimizes, and the window would stay
        // visible.
        tray->SetHideOnMinimize(true);
        tray->MinimizeToTray();
        ASSERT_TRUE(window.isHidden());
    }
    QWidget window;
};

// ---- hint and balloon texts -----------------------------------------------------------------

struct CutCase {
    // Text length given and number of characters expected to remain shown.
    const char* name;
    int length;
    int shown;
};

// Cases print as their names, in failures and in ctest's list alike.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// gtest prints parameters through this overload, so failures show the case name and not raw bytes.
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class HintCut : public TrayFixture, public ::testing::WithParamInterface<CutCase> {};

// Hint keeps the whole text, while ShownHint is cut to 127: 128 or 200 characters show the first
// 127, and 127 or fewer show unchanged.
TEST_P(HintCut, ShowsAtMost127Characters)
{
    const QString text = Numbered(GetParam().length);
    tray->SetHint(text);
    EXPECT_EQ(tray->Hint(), text);
    EXPECT_EQ(tray->ShownHint(), text.left(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Lengths, HintCut,
                         ::testing::Values(CutCase{"empty", 0, 0}, CutCase{"short", 11, 11}, CutCase{"fits", 127, 127},
                                           CutCase{"oneOver", 128, 127}, CutCase{"long", 200, 127}),
                         CaseName<CutCase>);

// 126 letters plus an emoji stored as two UTF-16 units make 128 units. Cutting at 127 would split
// the pair, so the whole emoji is dropped and 126 remain.
TEST_F(TrayFixture, HintCutKeepsSurrogatePairsWhole)
{
    const QString text = Numbered(126) + QString::fromUcs4(U"\U0001F600") + QStringLiteral("tail");
    tray->SetHint(text);
    EXPECT_EQ(tray->ShownHint(), Numbered(126));
}

// The pointer is moved through the X display over the docked icon, so the tooltip comes from the
// real panel hover. Afterwards it is moved away and the tooltip is hidden, so no later test starts
// with one open.
TEST_F(TrayFixture, HintShowsAsToolTipOverTheDockedIcon)
{
    tray->SetHint(QStringLiteral("Downloading Product"));
    ASSERT_TRUE(WaitDocked());
    ASSERT_TRUE(g_display->MoveMouse(IconCentre()));
    EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible() && QToolTip::text() == QLatin1String("Downloading Product"); }));
    g_display->MoveMouse(QPoint(500, 500));
    QToolTip::hideText();
}

// Title and text lengths, and how many characters of each are expected to show.
struct BalloonCase {
    const char* name;
    int titleLength, textLength;
    int titleShown, textShown;
};

void PrintTo(const BalloonCase& c, std::ostream* os)
{
    *os << c.name;
}

class BalloonCut : public TrayFixture, public ::testing::WithParamInterface<BalloonCase> {};

// The title keeps at most 63 characters and the text at most 255. Each must appear intact as a
// label of the shown balloon.
TEST_P(BalloonCut, CutsTitleTo63AndTextTo255)
{
    const BalloonCase c = GetParam();
    ASSERT_TRUE(WaitDocked());
    // Upper case for the title, so the two texts never look alike.
    const QString title = Numbered(c.titleLength).toUpper();
    const QString text = Numbered(c.textLength);
    // Kind 1 is the information icon, as BalloonKind checks.
    tray->ShowBalloon(title, text, 10, 1);
    ASSERT_TRUE(WaitUntil([] { return !BalloonTexts().isEmpty(); }));
    const QStringList shown = BalloonTexts();
    // Failures list every shown label, separated by '|'.
    EXPECT_TRUE(shown.contains(title.left(c.titleShown))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(text.left(c.textShown))) << shown.join(u'|').toStdString();
    tray->HideBalloon();
}

INSTANTIATE_TEST_SUITE_P(Lengths, BalloonCut,
                         ::testing::Values(BalloonCase{"short", 5, 20, 5, 20}, BalloonCase{"fits", 63, 255, 63, 255},
                                           BalloonCase{"oneOver", 64, 256, 63, 255},
                                           BalloonCase{"long", 100, 400, 63, 255}),
                         CaseName<BalloonCase>);

// A kind number and the Qt message icon it must map to.
struct KindCase {
    const char* name;
    int kind;
    QSystemTrayIcon::MessageIcon icon;
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class BalloonKind : public ::testing::TestWithParam<KindCase> {};

// Kinds 0..3 map to none, information, warning and critical; 4 and -1 fall back to no icon.
TEST_P(BalloonKind, MapsOntoTheMessageIcon)
{
    EXPECT_EQ(TCCTrayIcon::BalloonIcon(GetParam().kind), GetParam().icon);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BalloonKind,
                         ::testing::Values(KindCase{"none", 0, QSystemTrayIcon::NoIcon},
                                           KindCase{"information", 1, QSystemTrayIcon::Information},
                                           KindCase{"warning", 2, QSystemTrayIcon::Warning},
                                           KindCase{"error", 3, QSystemTrayIcon::Critical},
                                           KindCase{"pastTheLast", 4, QSystemTrayIcon::NoIcon},
                                           KindCase{"negative", -1, QSystemTrayIcon::NoIcon}),
                         CaseName<KindCase>);

// Hiding with nothing shown must not fail. A second ShowBalloon replaces the first, so only one
// balloon is visible and it carries the new text.
TEST_F(TrayFixture, BalloonIsReplacedHiddenAndClicked)
{
    tray->HideBalloon(); // none shown: harmless
    ASSERT_TRUE(WaitDocked());
    tray->ShowBalloon(QStringLiteral("First"), QStringLiteral("one"), 10, 1);
    ASSERT_TRUE(WaitUntil([] { return BalloonTexts().contains(QLatin1String("one")); }));
    tray->ShowBalloon(QStringLiteral("Second"), QStringLiteral("two"), 10, 2);
    ASSERT_TRUE(WaitUntil([] { return BalloonTexts().contains(QLatin1String("two")); }));
    EXPECT_EQ(VisibleBalloons(), 1);
    EXPECT_FALSE(BalloonTexts().contains(QLatin1String("one")));

    tray->HideBalloon();
    EXPECT_TRUE(WaitUntil([] { return VisibleBalloons() == 0; }));

    // Set up just before the third balloon, so only a click on that balloon can count.
    QSignalSpy clicked(tray.get(), &TCCTrayIcon::OnBalloonHintClick);
    tray->ShowBalloon(QStringLiteral("Third"), QStringLiteral("three"), 10, 0);
    QWidget* balloon = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QBalloonTip") && w->isVisible())
                balloon = w;
        return balloon != nullptr;
    }));
    // The X window behind a widget may be made anew after winId() first answered; the QWindow
    // knows the current one.
    ASSERT_TRUE(WaitUntil([&] { return g_display->IsViewable(balloon->windowHandle()->winId()); }));
    // The click goes through X at the widget's screen centre; it must fire OnBalloonHintClick and
    // close the balloon.
    ASSERT_TRUE(ClickAt(balloon->geometry().center()));
    EXPECT_TRUE(WaitUntil([&] { return clicked.count() == 1; }));
    EXPECT_TRUE(WaitUntil([] { return VisibleBalloons() == 0; }));
}

// A disabled icon shows no balloon. One pass of the event loop gives a wrongly shown balloon the
// chance to appear.
TEST_F(TrayFixture, NoBalloonWithoutTheIcon)
{
    tray->SetEnabled(false);
    tray->ShowBalloon(QStringLiteral("Title"), QStringLiteral("text"), 10, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(VisibleBalloons(), 0);
}

// ---- docking ---------------------------------------------------------------------------------

TEST_F(TrayFixture, EnabledAddsAndRemovesTheIcon)
{
    // Disabling reports undocked at once, while the panel removes the icon only later, so that
    // side is waited for.
    ASSERT_TRUE(WaitDocked());
    tray->SetEnabled(false);
    EXPECT_FALSE(tray->IsDocked());
    EXPECT_TRUE(WaitDocked(false));
    tray->SetEnabled(true);
    EXPECT_TRUE(WaitDocked());
    EXPECT_TRUE(tray->IsDocked());
}

// A new tray loads on its own while the event loop runs, without a Loaded call. Disabling it
// before then keeps it from ever docking, while an untouched second tray docks once loaded.
TEST_F(TrayFixture, ShowsNothingUntilLoadedAndNothingWhenDisabledBeforehand)
{
    tray.reset();
    ASSERT_TRUE(WaitDocked(false));
    tray = std::make_unique<TCCTrayIcon>();
    tray->SetEnabled(false);
    EXPECT_FALSE(tray->IsLoaded());
    ASSERT_TRUE(WaitUntil([&] { return tray->IsLoaded(); }));
    EXPECT_FALSE(tray->IsDocked());

    auto second = std::make_unique<TCCTrayIcon>();
    EXPECT_FALSE(second->IsDocked());
    ASSERT_TRUE(WaitUntil([&] { return second->IsLoaded(); }));
    EXPECT_TRUE(second->IsDocked());
    EXPECT_TRUE(WaitDocked());
    second.reset();
    EXPECT_TRUE(WaitDocked(false));
}

// The hint is set before the tray stops, and the icon is changed while no panel runs. A restarted
// panel must receive a new X window that shows the green icon and the same hint.
TEST_F(TrayFixture, ComesBackWithItsPictureAndHintWhenTheTrayRestarts)
{
    tray->SetHint(QStringLiteral("Downloading"));
    ASSERT_TRUE(WaitDocked());
    const auto before = Docked();
    g_display->StopTray();
    ASSERT_TRUE(WaitDocked(false));
    // Changed while there is no notification area: the new one shows the change.
    tray->SetIcon(SolidIcon(Qt::green));
    ASSERT_TRUE(g_display->StartTray());
    ASSERT_TRUE(WaitDocked());
    const auto after = Docked();
    // The new panel embeds a new window, so the ids differ.
    EXPECT_NE(after->id, before->id);
    EXPECT_EQ(tray->ShownHint(), QLatin1String("Downloading"));
    EXPECT_TRUE(WaitUntil([&] {
        // Grab can return a null image, so the lambda checks for that before reading a pixel.
        const QImage screen = g_display->Grab();
        return !screen.isNull() && QColor(screen.pixel(after->geometry.center())) == QColor(Qt::green);
    }));
}

// With no panel, Enabled stays true while the icon is undocked; starting a panel later docks it
// without further calls.
TEST_F(TrayFixture, DocksOnceATrayAppears)
{
    tray.reset();
    g_display->StopTray();
    tray = std::make_unique<TCCTrayIcon>();
    tray->Loaded();
    EXPECT_TRUE(tray->Enabled());
    EXPECT_TRUE(WaitUntil([&] { return !tray->IsDocked(); }));
    ASSERT_TRUE(g_display->StartTray());
    EXPECT_TRUE(WaitDocked());
    EXPECT_TRUE(tray->Enabled());
}

// The pixel check is waited for, because the panel may paint the icon after it is mapped. The
// saved file must cover the whole 800 x 600 screen, and the panel's area must contain the icon.
TEST_F(TrayFixture, ScreenshotShowsTheIcon)
{
    ASSERT_TRUE(WaitDocked());
    const QRect icon = Docked()->geometry;
    ASSERT_TRUE(WaitUntil([&] { return QColor(g_display->Grab().pixel(icon.center())) == QColor(Qt::red); }));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    ASSERT_TRUE(g_display->Screenshot(path));
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(800, 600));
    EXPECT_TRUE(g_display->TrayGeometry().contains(icon));
}

// ---- clicks ----------------------------------------------------------------------------------

TEST_F(WindowFixture, DoubleClickFiresTheEventAndRestoresNothingWithRestoreOnNone)
{
    // With restore set to none, a single click only fires OnLButtonUp. A double click fires
    // OnLButtonDblClick and counts as one activation, and the window stays hidden throughout.
    tray->SetRestoreOn(ticNone);
    HideIntoTray();
    ASSERT_TRUE(WaitDocked());
    QSignalSpy dbl(tray.get(), &TCCTrayIcon::OnLButtonDblClick);
    QSignalSpy up(tray.get(), &TCCTrayIcon::OnLButtonUp);
    QSignalSpy restored(tray.get(), &TCCTrayIcon::OnRestoreApp);
    QSignalSpy activated(tray.get(), &TCCTrayIcon::OnActivate);
    EXPECT_FALSE(tray->OpensOnClick());

    ASSERT_TRUE(ClickAt(IconCentre()));
    ASSERT_TRUE(WaitUntil([&] { return up.count() == 1; }));
    EXPECT_EQ(dbl.count(), 0);
    EXPECT_EQ(activated.count(), 0) << "a single click next to an X11 panel opens nothing";
    EXPECT_TRUE(window.isHidden());

    ASSERT_TRUE(ClickAt(IconCentre(), 1, 2));
    ASSERT_TRUE(WaitUntil([&] { return dbl.count() == 1; }));
    EXPECT_EQ(activated.count(), 1) << "the double click is the X11 panel's way to open the program";
    EXPECT_TRUE(window.isHidden());
    EXPECT_EQ(restored.count(), 0);

    // A middle click is no activation there.
    ASSERT_TRUE(ClickAt(IconCentre(), 2, 1));
    ASSERT_TRUE(ClickAt(IconCentre()));
    ASSERT_TRUE(WaitUntil([&] { return up.count() == 3; }));
    EXPECT_EQ(activated.count(), 1);
}

// X button numbers: 1 left, 2 middle, 3 right. clicks = 2 makes a double click.
struct RestoreCase {
    const char* name;
    TCCTrayIconClicks restoreOn;
    int button; // 1 left, 3 right
    int clicks;
    bool restores;
};

void PrintTo(const RestoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestoreOnClick : public WindowFixture, public ::testing::WithParamInterface<RestoreCase> {};

// Turning the pop-up menu off keeps a right click from opening it, so only the restore setting
// decides.
TEST_P(RestoreOnClick, RestoresOnlyOnTheNamedAction)
{
    const RestoreCase c = GetParam();
    tray->SetRestoreOn(c.restoreOn);
    tray->SetPopupMenuOn(ticNone);
    HideIntoTray();
    ASSERT_TRUE(WaitDocked());
    // The last event of the action; the restore step runs before it.
    QSignalSpy last(tray.get(), c.button == 3 ? &TCCTrayIcon::OnRButtonUp
                                : c.clicks == 2 ? &TCCTrayIcon::OnLButtonDblClick
                                                : &TCCTrayIcon::OnLButtonUp);
    QSignalSpy restored(tray.get(), &TCCTrayIcon::OnRestoreApp);
    ASSERT_TRUE(ClickAt(IconCentre(), c.button, c.clicks));
    ASSERT_TRUE(WaitUntil([&] { return last.count() == 1; }));
    EXPECT_EQ(window.isVisible(), c.restores);
    EXPECT_EQ(restored.count(), c.restores ? 1 : 0);
    if (c.restores) {
        EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    }
}

// The rightDblClickNeverMatches case sends a single right click, and the test expects no restore
// from it.
INSTANTIATE_TEST_SUITE_P(
    Actions, RestoreOnClick,
    ::testing::Values(RestoreCase{"leftDblClickOnDouble", ticLeftDblClick, 1, 2, true},
                      RestoreCase{"leftDblClickOnSingle", ticLeftDblClick, 1, 1, false},
                      RestoreCase{"leftClickOnSingle", ticLeftClick, 1, 1, true},
                      RestoreCase{"leftClickUpOnSingle", ticLeftClickUp, 1, 1, true},
                      RestoreCase{"rightClickUpOnRight", ticRightClickUp, 3, 1, true},
                      RestoreCase{"rightClickOnLeft", ticRightClick, 1, 1, false},
                      RestoreCase{"rightDblClickNeverMatches", ticRightDblClick, 3, 1, false},
                      RestoreCase{"noneOnDouble", ticNone, 1, 2, false}),
    CaseName<RestoreCase>);

// ---- minimise and restore ----------------------------------------------------------------------

struct MinimizeCase {
    // Whether the window was shown first, the tray's enabled and hide-on-minimize settings, and
    // the expected visibility after minimizing.
    const char* name;
    bool shownBefore;
    bool enabled;
    bool hideOnMinimize;
    bool visibleAfter;
};

void PrintTo(const MinimizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MinimizeToTray : public WindowFixture, public ::testing::WithParamInterface<MinimizeCase> {};

// MinimizeToTray always minimizes the window state, but it hides the window only when enabled with
// hide on minimize. Both signals are counted after posted events are flushed. RestoreFromTray
// shows and unminimizes even a window that was never shown.
TEST_P(MinimizeToTray, HidesOnlyWhenEnabledAndHideOnMinimizeAndRestoreBringsItBack)
{
    const MinimizeCase c = GetParam();
    if (!c.shownBefore)
        window.hide();
    tray->SetEnabled(c.enabled);
    tray->SetHideOnMinimize(c.hideOnMinimize);
    QSignalSpy minimized(tray.get(), &TCCTrayIcon::OnMinimizeApp);
    QSignalSpy restored(tray.get(), &TCCTrayIcon::OnRestoreApp);

    tray->MinimizeToTray();
    EXPECT_EQ(window.isVisible(), c.visibleAfter);
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(minimized.count(), 1);

    tray->RestoreFromTray();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(restored.count(), 1);
    // Visible in Qt terms is not enough; the X window itself must become viewable.
    EXPECT_TRUE(WaitUntil([&] { return g_display->IsViewable(window.winId()); }));
}

// Only the first case, enabled with hide on minimize, leaves the window hidden.
INSTANTIATE_TEST_SUITE_P(
    Settings, MinimizeToTray,
    ::testing::Values(MinimizeCase{"hides", true, true, true, false},
                      MinimizeCase{"keepsInTaskBarWithoutHideOnMinimize", true, true, false, true},
                      MinimizeCase{"keepsInTaskBarWhenDisabled", true, false, true, true},
                      MinimizeCase{"leavesAnUnshownWindowUnshown", false, false, false, false}),
    CaseName<MinimizeCase>);

// Minimizing or restoring the window directly also fires the tray's signals. With hide on minimize
// on, the window goes hidden. Flushing posted events afterwards must not add a second minimize
// notice.
TEST_F(WindowFixture, MinimisingTheWindowGoesToTheTrayAndUnminimisingRestores)
{
    tray->SetHideOnMinimize(false);
    QSignalSpy minimized(tray.get(), &TCCTrayIcon::OnMinimizeApp);
    QSignalSpy restored(tray.get(), &TCCTrayIcon::OnRestoreApp);
    window.showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return minimized.count() == 1; }));
    window.showNormal();
    ASSERT_TRUE(WaitUntil([&] { return restored.count() == 1; }));

    tray->SetHideOnMinimize(true);
    window.showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return minimized.count() == 2; }));
    EXPECT_TRUE(window.isHidden());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(minimized.count(), 2);
    EXPECT_EQ(restored.count(), 1);
}

// Assigning the new tray destroys the fixture's loaded one, so this tray loads on its own. Hide on
// startup is set before loading and takes effect once loaded.
TEST_F(WindowFixture, HideOnStartupHidesTheWindowWhenLoaded)
{
    tray = std::make_unique<TCCTrayIcon>();
    tray->SetMainWindow(&window);
    tray->SetHideOnStartup(true);
    ASSERT_TRUE(WaitUntil([&] { return tray->IsLoaded(); }));
    EXPECT_TRUE(window.isHidden());
}

// ---- pop-up menu -------------------------------------------------------------------------------

TEST_F(WindowFixture, RightClickShowsTheMenuAtThePointerAndItsItemRestores)
{
    // Restore is off, so the right click only opens the menu. The menu must open with its top-left
    // at the click point.
    QMenu menu;
    QAction* open = menu.addAction(QStringLiteral("Open"));
    QObject::connect(open, &QAction::triggered, tray.get(), &TCCTrayIcon::RestoreFromTray);
    tray->SetPopupMenu(&menu);
    tray->SetRestoreOn(ticNone);
    HideIntoTray();
    ASSERT_TRUE(WaitDocked());
    const QPoint at = IconCentre();

    ASSERT_TRUE(ClickAt(at, 3));
    ASSERT_TRUE(WaitUntil([&] { return menu.isVisible(); }));
    EXPECT_EQ(menu.geometry().topLeft(), at);
    EXPECT_TRUE(tray->MenuShowing());
    // No restore while the menu is up.
    tray->RestoreFromTray();
    EXPECT_TRUE(window.isHidden());

    // A click elsewhere closes it and chooses nothing.
    ASSERT_TRUE(WaitUntil([&] { return g_display->IsViewable(menu.windowHandle()->winId()); }));
    ASSERT_TRUE(ClickAt(QPoint(600, 500)));
    ASSERT_TRUE(WaitUntil([&] { return !menu.isVisible(); }));
    EXPECT_FALSE(tray->MenuShowing());
    EXPECT_TRUE(window.isHidden());

    ASSERT_TRUE(ClickAt(at, 3));
    ASSERT_TRUE(WaitUntil([&] { return menu.isVisible() && g_display->IsViewable(menu.windowHandle()->winId()); }));
    // The item's centre is mapped to screen coordinates, because the click goes through X.
    ASSERT_TRUE(ClickAt(menu.mapToGlobal(menu.actionGeometry(open).center())));
    EXPECT_TRUE(WaitUntil([&] { return window.isVisible(); }));
    EXPECT_FALSE(tray->MenuShowing());
}

// Once the menu and the icon list are destroyed, the tray reports null for both. ShowTrayMenu and
// RefreshIcon then work without them, and the shown icon falls back to the tray's own red icon.
TEST_F(TrayFixture, ForgetsAMenuAndAnIconListThatAreDestroyed)
{
    auto menu = std::make_unique<QMenu>();
    auto list = std::make_unique<TImageNote>();
    list->Items().Add().Picture = Solid(16, 16, Qt::blue);
    tray->SetPopupMenu(menu.get());
    tray->SetIconList(list.get());
    tray->RefreshIcon();
    EXPECT_EQ(IconColour(tray->ShownIcon()), QColor(Qt::blue));
    menu.reset();
    list.reset();
    EXPECT_EQ(tray->PopupMenu(), nullptr);
    EXPECT_EQ(tray->IconList(), nullptr);
    tray->ShowTrayMenu();
    tray->RefreshIcon();
    EXPECT_EQ(IconColour(tray->ShownIcon()), QColor(Qt::red));
}

// ---- icon list ---------------------------------------------------------------------------------

// Three pictures: red, green, blue.
struct IconListFixture : TrayFixture {
    // Yellow for the tray's own icon differs from every list colour, so a test can tell which
    // source is shown.
    void SetUp() override
    {
        TrayFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (QColor c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
            list.Items().Add().Picture = Solid(16, 16, c);
        tray->SetIcon(SolidIcon(Qt::yellow));
        tray->SetIconList(&list);
        tray->RefreshIcon(); // a new list is only stored
    }
    TImageNote list;
};

// Index set, index then reported, and colour expected on the icon.
struct IndexCase {
    const char* name;
    int set;
    int index;
    QColor shown;
};

void PrintTo(const IndexCase& c, std::ostream* os)
{
    *os << c.name;
}

class IconListIndex : public IconListFixture, public ::testing::WithParamInterface<IndexCase> {};

// An index outside 0..2, whether negative or too large, falls back to 0 and shows the first, red
// picture.
TEST_P(IconListIndex, PicksTheItemOrTheFirst)
{
    tray->SetIconIndex(GetParam().set);
    EXPECT_EQ(tray->IconIndex(), GetParam().index);
    EXPECT_EQ(IconColour(tray->ShownIcon()), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Indexes, IconListIndex,
                         ::testing::Values(IndexCase{"first", 0, 0, Qt::red}, IndexCase{"last", 2, 2, Qt::blue},
                                           IndexCase{"pastTheEnd", 3, 0, Qt::red},
                                           IndexCase{"farPastTheEnd", 50, 0, Qt::red},
                                           IndexCase{"negative", -1, 0, Qt::red}),
                         CaseName<IndexCase>);

// An item with no picture keeps the green of index 1 shown. An emptied list resets the index to 0
// and shows the tray's own yellow icon.
TEST_F(IconListFixture, EmptyListShowsTheIconAndAnEmptyItemKeepsWhatIsShown)
{
    tray->SetIconIndex(1);
    list.Items().Add(); // item 3, no picture
    tray->SetIconIndex(3);
    EXPECT_EQ(IconColour(tray->ShownIcon()), QColor(Qt::green));
    list.Items().Clear();
    tray->SetIconIndex(2);
    EXPECT_EQ(tray->IconIndex(), 0);
    EXPECT_EQ(IconColour(tray->ShownIcon()), QColor(Qt::yellow));
}

// At a 50 ms interval, each change of index is recorded with the colour shown for it, until five
// indexes have been seen. Each must follow the one before modulo 3, as in 1, 2, 0, 1, 2.
TEST_F(IconListFixture, AnimationStepsThroughTheListAndWraps)
{
    ASSERT_TRUE(WaitDocked());
    tray->SetInterval(50);
    tray->SetAnimate(true);
    EXPECT_TRUE(tray->Animate());
    // Each index seen, with the colour shown for it; a step is seen once the loop has run it.
    QList<int> seen;
    bool coloursMatch = true;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    WaitUntil([&] {
        const int index = tray->IconIndex();
        if (seen.isEmpty() || seen.back() != index) {
            seen.push_back(index);
            coloursMatch = coloursMatch && IconColour(tray->ShownIcon()) == colours[index];
        }
        return seen.size() >= 5;
    });
    tray->SetAnimate(false);
    EXPECT_FALSE(tray->Animate());
    ASSERT_GE(seen.size(), 5);
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 3) << "step " << i;
    EXPECT_TRUE(coloursMatch);
}

} // namespace

// Xvfb and trayer come up before the QApplication, which then connects to them through xcb.
// Listing the tests needs no display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests starts no display. Without Xvfb and trayer, the pointer stays null, and
    // fixture tests skip.
    std::unique_ptr<XDisplay> display;
    if (!::testing::GTEST_FLAG(list_tests) && XDisplay::Available()) {
        display = std::make_unique<XDisplay>();
        if (display->IsRunning())
            display->Export();
    }
    // Offscreen, so the QApplication can still start when no X display is up.
    if (!display || !display->IsRunning())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_display = display.get();
    int result = 0;
    {
        // Scoped, so the application is destroyed before g_display is cleared and before the
        // display itself goes.
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    g_display = nullptr;
    return result;
}
