/*
 * Checks TDownloaderWindow against its design and behaviour. It covers each named child's class,
 * place, font, colour and caption from the kLayout table, the frameless fixed form, its tray icon
 * and menu, the rounded mask and the painted colours. It also checks how the setters, mouse,
 * keyboard, assistive tools and a language file change the window. Every test gets a fresh window
 * from WindowFixture, whose constructor applies the region mask and whose destructor releases a
 * mouse button left pressed. Tests needing input or focus call ShowWindow first, and the language
 * test resets Qt's translations at its end so the tests after it see English.
 */
#include "controls/TCCTrayIcon.h"
#include "controls/TFormBorder.h"
#include "controls/TImageNote.h"
#include "frontend/window/TDownloaderWindow.h"
#include "l10n/QtTranslations.h"
#include "l10n/TLanguage.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <iostream>
#include <memory>

namespace {

// Colour of the title strip, side lines, bottom edge and button bar that PaintsTheSkin probes for.
const QColor kFrame(26, 36, 45);
// Caption colour expected on the Minimize and Cancel labels.
const QColor kButtonText(179, 232, 255);

// How a label's width follows its text: the design's box, the text's width from a fixed left or
// right edge, or the design's box widened to the left when the text needs it.
enum class Width { Fixed, FromLeft, FromRight, AtLeast };

struct LayoutCase {
    const char* name;
    const char* className;
    // Design rectangle: top and height are always checked, and left, right and width only as the
    // Width kind says.
    QRect bounds;
    Width width;
    const char* family;   // empty: not a text control
    int pixelSize;
    bool italic;
    bool underline;
    QColor color;         // invalid: not checked
    const char* caption;  // nullptr: no caption
    // Compared with only the horizontal bits of the label's alignment.
    Qt::Alignment alignment;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// QRect::right() is left + width - 1, so lbl_Count {407, 59, 36, 19} and lbl_Speed {326, 121, 117,
// 13} both end at x = 442, and lbl_Progress {413, 99, 29, 13} ends at 441.
const LayoutCase kLayout[] = {
    {"frmbrdrHeader", "TFormBorder", {0, 0, 472, 40}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"lblCaption", "TLabel", {44, 11, 146, 18}, Width::FromLeft, "Verdana", 16, true, false, Qt::white, "Norvik Downloader", Qt::AlignLeft},
    {"imgTitle", "TImage", {8, 5, 32, 32}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"btnClose", "TImageButton", {439, 7, 24, 24}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"ImgBottomBg", "TImage", {0, 162, 472, 52}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"Lbl_Left", "TLabel", {0, 40, 1, 122}, Width::Fixed, "Tahoma", 11, false, false, {}, "lbl_Left", Qt::AlignLeft},
    {"lbl_Right", "TLabel", {471, 40, 1, 122}, Width::Fixed, "Tahoma", 11, false, false, {}, "lbl_Right", Qt::AlignLeft},
    {"ImgBtnCancelLeft", "TImageNote", {320, 175, 10, 38}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"ImgBtnCancelMid", "TImageNote", {330, 175, 108, 38}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"ImgBtnCancelRight", "TImageNote", {438, 175, 10, 38}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"lbl_Min", "TLabel", {336, 182, 96, 17}, Width::Fixed, "Tahoma", 14, false, false, kButtonText, "Minimize", Qt::AlignHCenter},
    {"lbl_Cancel", "TLabel", {36, 182, 40, 17}, Width::FromLeft, "Tahoma", 14, false, true, kButtonText, "Cancel", Qt::AlignLeft},
    {"lbl_Downloading", "TLabel", {32, 59, 344, 32}, Width::Fixed, "Tahoma", 16, false, false, Qt::black, "Downloading:", Qt::AlignLeft},
    {"lbl_Count", "TLabel", {407, 59, 36, 19}, Width::FromRight, "Tahoma", 16, false, false, Qt::black, "(1/2)", Qt::AlignRight},
    {"lbl_Progress", "TLabel", {413, 99, 29, 13}, Width::AtLeast, "Tahoma", 11, false, false, Qt::black, "100%", Qt::AlignRight},
    {"lbl_Speed", "TLabel", {326, 121, 117, 13}, Width::FromRight, "Tahoma", 11, false, false, Qt::black, "Download Speed: 0 KB/s", Qt::AlignRight},
    {"imgProgress", "TImageProgress", {32, 140, 392, 17}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"ImgRectBottom", "TImageRect", {0, 214, 472, 6}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
    {"DnProgressBar", "QProgressBar", {32, 97, 378, 17}, Width::Fixed, "", 0, false, false, {}, nullptr, {}},
};

class WindowFixture {
protected:
    // Applied here so tests that read mask() or grab the window see the cut outline without
    // showing it.
    WindowFixture() { window->ApplyRegion(); }
    ~WindowFixture()
    {
        // A test that stops between press and release would leave the button down for the next
        // one; the release goes to the client-area point used elsewhere.
        if (QApplication::mouseButtons() != Qt::NoButton)
            QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(236, 140));
    }

    template <class T = QWidget>
    T* Find(const char* name) const
    {
        // Searches all descendants by object name and type and gives nullptr if either does not
        // match.
        return window->findChild<T*>(QLatin1String(name));
    }
    void ShowWindow()
    {
        window->show();
        // Input, focus and hover need a mapped window; the ASSERT here only leaves ShowWindow.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window is in the tray: minimised, and hidden when the tray hides it.
    bool InTray() const { return !window->isVisible() || window->isMinimized(); }

    std::unique_ptr<TDownloaderWindow> window = std::make_unique<TDownloaderWindow>();
};

class WindowLayout : public WindowFixture, public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowLayout, ComponentMatchesTheDesign)
{
    const LayoutCase& c = GetParam();
    QWidget* widget = Find(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->inherits(c.className)) << widget->metaObject()->className();
    EXPECT_EQ(widget->parentWidget(), window.get());

    const QRect r = widget->geometry();
    EXPECT_EQ(r.top(), c.bounds.top());
    EXPECT_EQ(r.height(), c.bounds.height());
    auto* label = qobject_cast<QLabel*>(widget);
    // Only labels have text to fit; other widgets count 0, and all of them are Fixed rows.
    const int textWidth = label ? label->fontMetrics().horizontalAdvance(label->text()) : 0;
    switch (c.width) {
    case Width::Fixed:
        EXPECT_EQ(r, c.bounds);
        break;
    case Width::FromLeft:
        EXPECT_EQ(r.left(), c.bounds.left());
        EXPECT_GE(r.width(), textWidth);
        break;
    case Width::FromRight:
        EXPECT_EQ(r.right(), c.bounds.right());
        EXPECT_GE(r.width(), textWidth);
        break;
    case Width::AtLeast:
        EXPECT_EQ(r.right(), c.bounds.right());
        // For lbl_Progress the right edge stays at 441 and the width is at least 29, growing only
        // when the text needs more.
        EXPECT_GE(r.width(), std::max(c.bounds.width(), textWidth));
        break;
    }

    // An empty family marks a row that is not a text control, so the font checks are skipped for
    // it.
    if (*c.family) {
        const QFont font = widget->font();
        EXPECT_EQ(font.family(), QLatin1String(c.family));
        EXPECT_EQ(font.pixelSize(), c.pixelSize);
        EXPECT_EQ(font.italic(), c.italic);
        EXPECT_EQ(font.underline(), c.underline);
    }
    if (c.color.isValid()) {
        EXPECT_EQ(widget->palette().color(QPalette::WindowText), c.color);
    }
    if (c.caption) {
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QLatin1String(c.caption));
        // Masking with AlignHorizontal_Mask drops the vertical part, so AlignLeft | AlignVCenter
        // still matches AlignLeft.
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, c.alignment);
    }
}

INSTANTIATE_TEST_SUITE_P(Design, WindowLayout, ::testing::ValuesIn(kLayout),
                         [](const auto& info) { return std::string(info.param.name); });

class Window : public WindowFixture, public ::testing::Test {};

TEST_F(Window, FormIsAFixedFramelessWhiteWindow)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("frmDownloader"));
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->size(), QSize(472, 220));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(window->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Downloader"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window's centre must be within two pixels of the available screen's centre, which allows
    // for rounding.
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2);
    // The window is not shown yet, so isVisible alone proves little; isVisibleTo shows the
    // progress picture is hidden in its own right.
    EXPECT_FALSE(Find("imgProgress")->isVisible());
    EXPECT_FALSE(Find("imgProgress")->isVisibleTo(window.get()));
}

TEST_F(Window, TrayAndMenuAsDesigned)
{
    TCCTrayIcon* tray = window->Tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->objectName(), QStringLiteral("CCTray"));
    EXPECT_EQ(tray->Hint(), QStringLiteral("Downloading"));
    // The tray starts neither hiding on minimise nor restoring on anything; the minimise paths
    // turn HideOnMinimize on and Open turns it off again.
    EXPECT_FALSE(tray->HideOnMinimize());
    EXPECT_EQ(tray->RestoreOn(), ticNone);
    EXPECT_EQ(tray->MainWindow(), window.get());
    EXPECT_FALSE(tray->Icon().isNull());
    // A 16 × 16 pixmap must come out of the icon, not just a non-null QIcon.
    EXPECT_FALSE(tray->Icon().pixmap(16, 16).isNull());
    auto* menu = Find<QMenu>("PopMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(tray->PopupMenu(), menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->objectName(), QStringLiteral("nOpen"));
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Open"));
}

TEST_F(Window, RoundedOutlineCutsTheCornersAndTheLastRow)
{
    const QRegion mask = window->mask();
    ASSERT_FALSE(mask.isEmpty());
    // For the 472 × 220 form, both top corners and the bottom-left corner are cut, while the
    // middle of the top row and both side columns at mid height stay inside.
    for (QPoint corner : {QPoint(0, 0), QPoint(471, 0), QPoint(0, 218)})
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    // The outline reaches one pixel past the right edge and stops one short of the bottom.
    EXPECT_FALSE(mask.contains(QPoint(236, 219)));
    for (QPoint inside : {QPoint(236, 0), QPoint(0, 110), QPoint(471, 110), QPoint(236, 218), QPoint(5, 5)})
        EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
}

// Sample texts of a download under way, as the sequence sets them.
void FillSample(TDownloaderWindow& w)
{
    w.SetCaption(QStringLiteral("Norvik Downloader"));
    w.SetDownloadingText(QStringLiteral("Downloading: Photo"));
    w.SetCountText(QStringLiteral("(1/3)"));
    w.SetProgress(45, 100);
    w.SetProgressText(QStringLiteral("45%"));
    // Long enough to exercise lbl_Speed growing to the left from its fixed right edge.
    w.SetSpeedText(QStringLiteral(" 1.50 MB of 10.00 MB Speed: 100.00 KB/S"));
}

bool Near(QColor a, QColor b, int tolerance = 6)
{
    // The tolerance applies to each channel in both directions; alpha is not compared.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(Window, PaintsTheSkin)
{
    FillSample(*window);
    const QImage shot = window->grab().toImage();
    // Saved under gtest's temp dir, with its path printed, so a failed probe can be looked at.
    const QString path = QString::fromStdString(::testing::TempDir()) + QStringLiteral("frmDownloader.png");
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));

    struct Probe { QPoint at; QColor colour; const char* what; };
    const Probe probes[] = {
        {{300, 20}, kFrame, "title strip"},
        {{236, 8}, kFrame, "title strip, middle"},
        {{0, 100}, kFrame, "left side line"},
        {{471, 100}, kFrame, "right side line"},
        {{236, 140}, Qt::white, "client area"},
        {{200, 216}, kFrame, "bottom edge"},
        {{200, 205}, kFrame, "button bar"},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(Near(shot.pixelColor(p.at), p.colour, 14))
            << p.what << ": " << qPrintable(shot.pixelColor(p.at).name());
    // The Minimize button is blue, its caption light; the close cross is white on the strip.
    const QColor button = shot.pixelColor(325, 200);
    // Compares channels rather than one exact colour, so no exact shade of the button image is
    // required.
    EXPECT_GT(button.blue(), button.red() + 60) << qPrintable(button.name());
    EXPECT_TRUE(Near(shot.pixelColor(451, 19), Qt::white, 40)) << qPrintable(shot.pixelColor(451, 19).name());
    // The progress bar is filled to about 45 %: blue near its start, light past the middle.
    const QColor filled = shot.pixelColor(60, 105), empty = shot.pixelColor(380, 105);
    EXPECT_GT(filled.blue(), filled.red() + 80) << qPrintable(filled.name());
    EXPECT_GT(empty.red(), 200) << qPrintable(empty.name());
    // Masked corners are not painted with the strip.
    EXPECT_FALSE(Near(shot.pixelColor(0, 0), kFrame, 2));
}

TEST_F(Window, ViewCallsReachTheirComponents)
{
    FillSample(*window);
    EXPECT_EQ(window->Caption(), QStringLiteral("Norvik Downloader"));
    EXPECT_EQ(Find<QLabel>("lbl_Downloading")->text(), QStringLiteral("Downloading: Photo"));
    EXPECT_EQ(Find<QLabel>("lbl_Count")->text(), QStringLiteral("(1/3)"));
    EXPECT_EQ(Find<QLabel>("lbl_Progress")->text(), QStringLiteral("45%"));
    auto* bar = Find<QProgressBar>("DnProgressBar");
    EXPECT_EQ(bar->value(), 45);
    EXPECT_EQ(bar->maximum(), 100);
    // A longer speed line grows to the left; its right edge stays under the count.
    auto* speed = Find<QLabel>("lbl_Speed");
    // Both right edges at 442 match the design rows (407 + 36 - 1 and 326 + 117 - 1).
    EXPECT_EQ(speed->geometry().right(), 442);
    EXPECT_GE(speed->width(), speed->fontMetrics().horizontalAdvance(speed->text()));
    EXPECT_EQ(Find("lbl_Count")->geometry().right(), 442);

    window->SetTrayHint(QStringLiteral("Downloading Photo"));
    EXPECT_EQ(window->Tray()->Hint(), QStringLiteral("Downloading Photo"));
    window->SetTrayEnabled(false);
    EXPECT_FALSE(window->Tray()->Enabled());

    // HideProgressText hides only the percentage; ShowInstalling hides the speed line and sets the
    // bar's range to 0..0, which QProgressBar draws as a busy indicator.
    window->HideProgressText();
    EXPECT_FALSE(Find("lbl_Progress")->isVisibleTo(window.get()));
    EXPECT_TRUE(Find("lbl_Speed")->isVisibleTo(window.get()));
    window->ShowInstalling();
    EXPECT_FALSE(Find("lbl_Speed")->isVisibleTo(window.get()));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(Window, CancelAsksTheSequenceOnAClickOnly)
{
    ShowWindow();
    int asked = 0;
    // OnCancelRequest only reports the request; the window itself stays visible afterwards.
    window->OnCancelRequest = [&] { ++asked; };
    QWidget* cancel = Find("lbl_Cancel");
    EXPECT_EQ(cancel->cursor().shape(), Qt::PointingHandCursor);
    // The request may arrive through the event loop, so the test waits for it rather than reading
    // asked at once.
    QTest::mouseClick(cancel, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(WaitUntil([&] { return asked == 1; }));
    // Pressed on Cancel, released elsewhere: no request.
    QTest::mousePress(cancel, Qt::LeftButton, {}, QPoint(5, 5));
    // (200, 5) in the label's coordinates lies well past the Cancel text, so the press and release
    // do not form a click.
    QTest::mouseRelease(cancel, Qt::LeftButton, {}, QPoint(200, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
}

// Each of the Minimize button's parts, and the label on it, drives all three pictures.
class MinimizeButton : public WindowFixture, public ::testing::TestWithParam<const char*> {
protected:
    // ImageIndex of the three button pictures, from left to right.
    std::vector<int> Indexes() const
    {
        std::vector<int> out;
        for (const char* name : {"ImgBtnCancelLeft", "ImgBtnCancelMid", "ImgBtnCancelRight"})
            out.push_back(Find<TImageNote>(name)->ImageIndex());
        return out;
    }
    static std::vector<int> All(int index) { return {index, index, index}; }
};

TEST_P(MinimizeButton, PicturesFollowTheMouse)
{
    ShowWindow();
    QWidget* part = Find(GetParam());
    ASSERT_NE(part, nullptr);
    // Index 2 is at rest, 1 under the mouse and 0 while pressed; each step checks that all three
    // pictures change together, whichever part got the event.
    EXPECT_EQ(Indexes(), All(2));
    const QPoint inside = part->rect().center();
    // Starting from the client area makes the move into the part an entry.
    QTest::mouseMove(window.get(), QPoint(236, 140));
    QTest::mouseMove(part, inside);
    EXPECT_EQ(Indexes(), All(1));
    QTest::mousePress(part, Qt::LeftButton, {}, inside);
    EXPECT_EQ(Indexes(), All(0));
    // Released far left of the part, the pictures show 1 rather than 2 until the mouse is moved
    // off the button, and no click happens.
    QTest::mouseRelease(part, Qt::LeftButton, {}, QPoint(-400, 5));
    EXPECT_EQ(Indexes(), All(1));
    EXPECT_TRUE(window->isVisible()) << "a release away from the button is no click";
    QTest::mouseMove(window.get(), QPoint(236, 140));
    EXPECT_EQ(Indexes(), All(2));

    // Each part, including the label, carries its own accessible name and description.
    EXPECT_FALSE(part->accessibleName().isEmpty());
    EXPECT_FALSE(part->accessibleDescription().isEmpty());
}

TEST_P(MinimizeButton, ClickHidesToTheTray)
{
    ShowWindow();
    QWidget* part = Find(GetParam());
    QTest::mouseClick(part, Qt::LeftButton, {}, part->rect().center());
    EXPECT_TRUE(WaitUntil([&] { return InTray(); }));
    // Minimising through the button also turns on the tray's HideOnMinimize.
    EXPECT_TRUE(window->Tray()->HideOnMinimize());
}

INSTANTIATE_TEST_SUITE_P(Parts, MinimizeButton,
                         ::testing::Values("ImgBtnCancelLeft", "ImgBtnCancelMid", "ImgBtnCancelRight", "lbl_Min"));

// The ways the user sends the window to the tray without ending anything.
struct HideCase {
    const char* name;
    // Performs one way of hiding on the window under test.
    std::function<void(TDownloaderWindow&)> act;
};

void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }

class HideToTray : public WindowFixture, public ::testing::TestWithParam<HideCase> {};

TEST_P(HideToTray, WindowGoesToTheTrayAndComesBackWithOpen)
{
    ShowWindow();
    int cancels = 0;
    window->OnCancelRequest = [&] { ++cancels; };
    GetParam().act(*window);
    EXPECT_TRUE(WaitUntil([&] { return InTray(); }));
    EXPECT_TRUE(window->Tray()->HideOnMinimize());
    // None of these ways may reach OnCancelRequest.
    EXPECT_EQ(cancels, 0);

    // The menu's Open action undoes the hiding: the window is shown and not minimised, and
    // HideOnMinimize is off again.
    Find<QAction>("nOpen")->trigger();
    EXPECT_TRUE(WaitUntil([&] { return window->isVisible() && !window->isMinimized(); }));
    EXPECT_FALSE(window->Tray()->HideOnMinimize());
}

const HideCase kHideCases[] = {
    {"Escape", [](TDownloaderWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
    {"CloseButton",
     [](TDownloaderWindow& w) {
         QWidget* close = w.findChild<QWidget*>(QStringLiteral("btnClose"));
         // (12, 12) is the centre of the 24 × 24 close button.
         QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(12, 12));
     }},
    {"StartupMessage",
     [](TDownloaderWindow& w) { w.StartupTrayMessage(QStringLiteral("Norvik Downloader"), QStringLiteral("Tip")); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, HideToTray, ::testing::ValuesIn(kHideCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, TabGoesMinimizeCancelCloseAndSpacePresses)
{
    ShowWindow();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
    int cancels = 0;
    window->OnCancelRequest = [&] { ++cancels; };
    QWidget* mark = Find("FocusMark");
    ASSERT_NE(mark, nullptr);
    // Focus starts on the middle Minimize picture, and the focus mark stays hidden until a key is
    // used.
    EXPECT_EQ(window->focusWidget(), Find("ImgBtnCancelMid"));
    EXPECT_FALSE(mark->isVisible()) << "the mark shows before the keyboard is used";

    // The Tab order from Minimize is Cancel, Close, then back to Minimize, and the mark moves to
    // overlap each focused control.
    const char* const order[] = {"lbl_Cancel", "btnClose", "ImgBtnCancelMid"};
    for (const char* next : order) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(window->focusWidget(), Find(next)) << next;
        EXPECT_TRUE(mark->isVisible());
        EXPECT_TRUE(mark->geometry().intersects(Find(next)->geometry())) << next;
    }

    // Space presses the focused Cancel once; Backtab then returns to Minimize, and Return sends
    // the window to the tray without a second cancel.
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab); // Cancel
    QTest::keyClick(window->focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(WaitUntil([&] { return cancels == 1; }));
    QTest::keyClick(window->focusWidget(), Qt::Key_Backtab); // Minimize
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([&] { return InTray(); }));
    EXPECT_EQ(cancels, 1);
}

TEST_F(Window, AssistiveToolsSeeButtonsTextsAndTheProgress)
{
    ShowWindow();
    window->SetProgress(42, 100);
    // Each clickable control must appear as a focusable button with a name and a press action.
    for (const char* name : {"ImgBtnCancelMid", "lbl_Cancel", "btnClose"}) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(Find(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->role(), QAccessible::Button) << name;
        EXPECT_FALSE(button->text(QAccessible::Name).isEmpty()) << name;
        ASSERT_NE(button->actionInterface(), nullptr) << name;
        EXPECT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction())) << name;
        EXPECT_TRUE(button->state().focusable) << name;
    }
    // The bar reports the value set just above, 42.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Find("DnProgressBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_FALSE(bar->text(QAccessible::Name).isEmpty());
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 42);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Find("lbl_Downloading"))->role(), QAccessible::StaticText);

    // Pressed through its action, Cancel asks as a click does.
    int cancels = 0;
    window->OnCancelRequest = [&] { ++cancels; };
    QAccessible::queryAccessibleInterface(Find("lbl_Cancel"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(WaitUntil([&] { return cancels == 1; }));
}

// What a screen reader walks through: a window named by its caption, and in it only what a user
// sees or uses, each once and named; no action that does nothing.
// Both programs' windows: NorvikDownloader's design and FixpointDownloader's.
struct DesignCase {
    const char* name;
    TWindowDesign design;
};

void PrintTo(const DesignCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowDesign : public Window, public ::testing::WithParamInterface<DesignCase> {};

TEST_P(WindowDesign, AssistiveToolsSeeOnlyNamedThingsAUserSeesOrUses)
{
    const TWindowDesign& design = GetParam().design;
    // The design is applied before the window is shown, so the accessible tree is built from it.
    window->ApplyDesign(design);
    ShowWindow();
    QAccessibleInterface* form = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->role(), QAccessible::Window);
    EXPECT_EQ(form->text(QAccessible::Name), design.formCaption);

    QStringList names;
    // Recursive walk over the whole accessible tree; an ASSERT_NE inside the lambda only leaves
    // the current call.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* parent) {
        for (int i = 0; i < parent->childCount(); ++i) {
            QAccessibleInterface* child = parent->child(i);
            ASSERT_NE(child, nullptr);
            // Children with no QObject behind them are shown as "?" in failure messages.
            const QString what = child->object() ? child->object()->objectName() : QStringLiteral("?");
            EXPECT_EQ(parent->indexOfChild(child), i) << what.toStdString();
            const QString name = child->text(QAccessible::Name);
            EXPECT_FALSE(name.isEmpty()) << what.toStdString() << " has no name";
            // A name starting with lbl_ would be an object name or placeholder caption showing
            // through; Lbl_Left and lbl_Right carry such captions.
            EXPECT_FALSE(name.startsWith(QStringLiteral("lbl_"), Qt::CaseInsensitive)) << what.toStdString();
            names << name;
            // Press and set-focus are the only actions allowed on any node.
            if (QAccessibleActionInterface* actions = child->actionInterface())
                for (const QString& action : actions->actionNames())
                    EXPECT_TRUE(action == QAccessibleActionInterface::pressAction()
                                || action == QAccessibleActionInterface::setFocusAction())
                        << what.toStdString() << ": " << action.toStdString();
            walk(child);
        }
    };
    walk(form);
    // Each of these six names must occur exactly once across the walk, so both a duplicate and an
    // absent one fail.
    for (const QString& name : {design.captionLabel, QStringLiteral("Close"), QStringLiteral("Minimize"),
                                QStringLiteral("Cancel"), design.downloadingLabel, QStringLiteral("Progress")})
        EXPECT_EQ(names.count(name), 1) << name.toStdString() << " in " << names.join(", ").toStdString();
    // The pictures and edges are not there to be hit either.
    QAccessibleInterface* atEmblem
        = form->childAt(window->mapToGlobal(QPoint(24, 21)).x(), window->mapToGlobal(QPoint(24, 21)).y());
    EXPECT_TRUE(atEmblem == nullptr || atEmblem->object() != Find("imgTitle"));
}

// The first row uses a default TWindowDesign; the second gives all five of its leading fields.
INSTANTIATE_TEST_SUITE_P(Programs, WindowDesign,
                         ::testing::Values(DesignCase{"norvik", TWindowDesign{}},
                                           DesignCase{"fixpoint",
                                                      TWindowDesign{QStringLiteral("frmFixpoint"),
                                                                    QStringLiteral("Fixpoint Fixing"),
                                                                    QStringLiteral("Tidemark"), 182,
                                                                    QStringLiteral("Downloading: Sortwell")}}),
                         [](const ::testing::TestParamInfo<DesignCase>& info) { return std::string(info.param.name); });

TEST_F(Window, CloseButtonIsNamedForAssistiveTools)
{
    QWidget* close = Find("btnClose");
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    EXPECT_FALSE(close->accessibleDescription().isEmpty());
    EXPECT_EQ(Find("lbl_Cancel")->accessibleName(), QStringLiteral("Cancel"));
    EXPECT_FALSE(Find("lbl_Cancel")->accessibleDescription().isEmpty());
}

TEST_F(Window, StartupMessageTakesTheBalloonDownLaterWithoutWaiting)
{
    // The delay is kept short so the final wait ends quickly; the timer is found by its object
    // name.
    window->SetBalloonHideDelay(20);
    auto* timer = window->findChild<QTimer*>(QStringLiteral("BalloonTimer"));
    ASSERT_NE(timer, nullptr);
    window->StartupTrayMessage(QStringLiteral("Norvik Downloader"), QStringLiteral("Tip"));
    // The call came back before the balloon was due.
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    // The window is already in the tray when the call returns.
    EXPECT_TRUE(InTray());
    EXPECT_TRUE(WaitUntil([&] { return !timer->isActive(); }));
}

TEST_F(Window, RestoreAppBringsAMinimisedWindowBack)
{
    ShowWindow();
    window->showMinimized();
    // RestoreApp undoes showMinimized at once. Becoming the foreground window can take time, hence
    // WaitUntil, and a null window is refused.
    window->RestoreApp();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(WaitUntil([&] { return ForceForegroundWindow(window.get()); }));
    EXPECT_FALSE(ForceForegroundWindow(nullptr));
}

TEST_F(Window, LanguageFileRecaptionsLabelsAndTheMenu)
{
    // A separate TestFolders gives the language file a folder of its own.
    TestFolders folders;
    const QString dir = folders.Path(QStringLiteral("Language"));
    QDir().mkpath(dir);
    // Keys sit in sections prefixed with the name passed to TLanguage, here VKT, with entries of
    // the form object.Caption; lbl_Progress has no key and keeps "100%".
    const QString text = QStringLiteral(
        "[Main]\nDisplayName=Deutsch\n[VKT_M]\nM_Title=Norvik Herunterlader\n"
        "[VKT_frmDownloader]\n"
        "lblCaption.Caption=Norvik Herunterlader\n"
        "lbl_Min.Caption=Minimieren\n"
        "lbl_Cancel.Caption=Abbrechen\n"
        "lbl_Downloading.Caption=Herunterladen:\n"
        "lbl_Count.Caption=(1/20)\n"
        "lbl_Speed.Caption=Geschwindigkeit: 0 KB/s\n"
        "nOpen.Caption=Öffnen\n");
    ASSERT_TRUE(TestFolders::WriteAll(dir + QStringLiteral("/German.lng"), text.toUtf8()));
    TLanguage language(QStringLiteral("VKT"));
    // The languages are scanned from dir, then German is loaded by name, matching German.lng.
    language.ScanLanguages(dir);
    ASSERT_TRUE(language.LoadLanguage(QStringLiteral("German")));

    // Translate runs before the window is shown, and the labels then fit themselves to their new
    // texts.
    language.Translate(window.get());
    ShowWindow();
    EXPECT_EQ(window->Caption(), QStringLiteral("Norvik Herunterlader"));
    EXPECT_EQ(Find<QLabel>("lbl_Min")->text(), QStringLiteral("Minimieren"));
    EXPECT_EQ(Find<QLabel>("lbl_Cancel")->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(Find<QLabel>("lbl_Downloading")->text(), QStringLiteral("Herunterladen:"));
    EXPECT_EQ(Find<QAction>("nOpen")->text(), QStringLiteral("Öffnen"));
    EXPECT_EQ(Find<QLabel>("lbl_Progress")->text(), QStringLiteral("100%"));
    // The form's caption has no key in the file, so it stays.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Downloader"));
    // New captions keep the labels' anchored edges and fit their text.
    for (const char* name : {"lbl_Cancel", "lbl_Count", "lbl_Speed", "lblCaption"}) {
        auto* label = Find<QLabel>(name);
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
    }
    // Cancel keeps its left edge at 36, and Count and Speed keep their right edges at 442.
    EXPECT_EQ(Find("lbl_Cancel")->x(), 36);
    EXPECT_EQ(Find("lbl_Count")->geometry().right(), 442);
    EXPECT_EQ(Find("lbl_Speed")->geometry().right(), 442);
    // Accessible names follow the translated captions.
    EXPECT_EQ(Find("lbl_Min")->accessibleName(), QStringLiteral("Minimieren"));
    EXPECT_EQ(Find("lbl_Cancel")->accessibleName(), QStringLiteral("Abbrechen"));
    // Qt's own texts follow: the buttons of a question box.
    if (QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm"))) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
        EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
    } else {
        std::cout << "qt6-translations-l10n is not installed: Qt's own German texts not checked\n";
    }
    // Without this reset, tests run after this one would see Qt's own texts in German.
    UseQtTranslations(QLocale::c()); // the other cases see Qt in English
}

} // namespace
