/*
 * Exercises TImageProgress, which lays out a bar from six image items according to its position
 * between Min and Max, along with TImageItem docking and the animated highlight run by
 * TAnimateThread. The layout tests read item geometry through the fg_middle, fg_left and fg_right
 * indices and sample row 8 of a rendered shot, where each item has its own colour. The animation
 * tests count running workers against a baseline taken in SetUp, wait on the event loop with
 * QTest::qWaitFor, and read trace lines through TraceCapture. Further cases cover resizing, an
 * empty range, a hidden bar, too few items and destroying a bar while its worker is running.
 */
#include "Pictures.h"
#include "controls/TAnimateThread.h"
#include "controls/TImage.h"
#include "controls/TImageProgress.h"
#include "support/TraceCapture.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The track, fill and two caps each get a distinct colour, so a single pixel tells which item
// covers that column.
const QColor Track(Qt::gray), Fill(Qt::green), LeftCap(Qt::blue), RightCap(Qt::yellow);

// The windows' skin: a 392 x 17 bar on a form, track and bar 16 pixels high, caps 3 and 4 wide.
struct ProgressFixture : ::testing::Test {
    void SetUp() override
    {
        form.resize(420, 40);
        bar = new TImageProgress(&form);
        bar->setGeometry(0, 0, 392, 17);
        auto add = [&](QImage picture, TAlign align, bool stretch) -> TImageItem& {
            TImageItem& item = bar->AddItem();
            item.Picture = std::move(picture);
            item.Align = align;
            item.Stretch = stretch;
            item.Height = 16;
            item.Width = item.Picture.width();
            return item;
        };
        // The six items are added in a fixed order; the tests reach the fill and its caps through
        // the fg_ indices.
        add(Solid(4, 16, Track), alClient, true);
        add(Solid(3, 16, Track), alLeft, false);
        add(Solid(4, 16, Track), alRight, false);
        add(Solid(4, 16, Fill), alNone, true);
        add(Solid(3, 16, LeftCap), alLeft, false);
        add(Solid(4, 16, RightCap), alNone, false);
        // Max is set before Min, giving a 0..100 range.
        bar->SetMax(100);
        bar->SetMin(0);
    }
    // Row 8 is the middle of the 16-pixel-high items.
    QColor Pixel(int x) { return At(Shot(*bar), x, 8); }

    QWidget form;
    TImageProgress* bar = nullptr;
};

struct LayoutCase {
    int position;
    bool filled;
    // middleWidth is the expected fill width, rightLeft the expected left edge of the right cap,
    // and barEnd the expected end of the filled part.
    int middleWidth, rightLeft, barEnd;
    std::vector<std::pair<int, QColor>> pixels;
};

class ProgressLayout : public ProgressFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ProgressLayout, FilledLengthAndCaps)
{
    const LayoutCase c = GetParam();
    bar->SetPosition(c.position);
    const auto& items = bar->Items();
    EXPECT_EQ(items[TImageProgress::fg_middle].Visible, c.filled);
    EXPECT_EQ(items[TImageProgress::fg_left].Visible, c.filled);
    EXPECT_EQ(items[TImageProgress::fg_right].Visible, c.filled);
    EXPECT_EQ(items[TImageProgress::fg_middle].Width, c.middleWidth);
    EXPECT_EQ(items[TImageProgress::fg_middle].Left, 3);
    EXPECT_EQ(items[TImageProgress::fg_right].Left, c.rightLeft);
    EXPECT_EQ(bar->BarEnd(), c.barEnd);
    const QImage shot = Shot(*bar);
    for (const auto& [x, colour] : c.pixels)
        EXPECT_EQ(At(shot, x, 8), colour) << "x = " << x;
}

// Worked numbers: at 50, BarEnd 196 puts the right cap at 196 - 4 = 192 and gives a fill width of
// 196 - 3 - 4 = 189; at 100, 392 - 7 = 385 and the cap starts at 388.
const LayoutCase LayoutCases[] = {
    // Min hides the filled bar.
    {0, false, 0, 3, 7, {{0, Track}, {5, Track}, {200, Track}}},
    // Min + 1: n = 4 is below the caps' 7 pixels, so only the caps show.
    {1, true, 0, 3, 7, {{0, LeftCap}, {2, LeftCap}, {3, RightCap}, {6, RightCap}, {7, Track}}},
    // n = 196 rounded up from 195.99.
    {50, true, 189, 192, 196, {{2, LeftCap}, {3, Fill}, {191, Fill}, {192, RightCap}, {195, RightCap}, {196, Track}}},
    // Max reaches the right edge exactly.
    {100, true, 385, 388, 392, {{3, Fill}, {387, Fill}, {388, RightCap}, {391, RightCap}}},
};

INSTANTIATE_TEST_SUITE_P(Positions, ProgressLayout, ::testing::ValuesIn(LayoutCases));

TEST_F(ProgressFixture, ResizeReLaysTheBar)
{
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    bar->SetPosition(50);
    // At half of the new 200-pixel width the bar ends at 100, so the 4-pixel right cap covers
    // 96..99 and pixel 100 is track again.
    bar->resize(200, 17);
    EXPECT_EQ(bar->BarEnd(), 100);
    EXPECT_EQ(Pixel(99), RightCap);
    EXPECT_EQ(Pixel(100), Track);
}

TEST_F(ProgressFixture, EmptyRangeOrHiddenBarKeepsTheOldLook)
{
    bar->SetPosition(50);
    // With Max equal to Min the range is empty: Position still stores 80, but the layout stays at
    // BarEnd 196 from the earlier position.
    bar->SetMax(0);
    bar->SetPosition(80);
    EXPECT_EQ(bar->Position(), 80);
    EXPECT_EQ(bar->BarEnd(), 196);

    bar->SetMax(100);
    bar->hide();
    // While hidden, the new position is stored but not laid out; showing the bar lays it out to
    // the full 392.
    bar->SetPosition(100);
    EXPECT_EQ(bar->BarEnd(), 196);
    bar->show();
    EXPECT_EQ(bar->BarEnd(), 392);
}

TEST_F(ProgressFixture, FewerThanSixItemsLayNothingOut)
{
    // A bar with a single item never lays out, so BarEnd keeps 0 even at Max.
    TImageProgress lone(&form);
    lone.AddItem();
    lone.SetMax(100);
    lone.SetPosition(100);
    EXPECT_EQ(lone.BarEnd(), 0);
}

TEST(ImageRect, NewItemIsNamedAfterItsIndexAndCoversTheControl)
{
    QWidget form;
    auto* rect = new TImageRect(&form);
    rect->setGeometry(0, 0, 50, 30);
    rect->SetColor(Qt::black);
    // Three items are added first so the checked item gets index 3 in its default name.
    for (int i = 0; i < 3; ++i)
        rect->AddItem().Visible = false;
    TImageItem& item = rect->AddItem();
    EXPECT_EQ(item.Name, QStringLiteral("Image_3"));
    EXPECT_EQ(item.Bounds(rect->width(), rect->height()), QRect(0, 0, 50, 30));
    // A red picture over the black colour: red at both corners shows the picture fills the whole
    // control.
    item.Picture = Solid(50, 30, Qt::red);
    const QImage shot = Shot(*rect);
    EXPECT_EQ(At(shot, 0, 0), QColor(Qt::red));
    EXPECT_EQ(At(shot, 49, 29), QColor(Qt::red));
}

struct DockCase {
    TAlign align;
    QRect bounds;
};

class ImageItemDock : public ::testing::TestWithParam<DockCase> {};

TEST_P(ImageItemDock, RectangleFollowsTheDock)
{
    TImageItem item(0, 100, 60);
    item.Left = 5, item.Top = 6, item.Width = 7, item.Height = 8;
    item.Align = GetParam().align;
    // With a 100 x 60 parent and a 7 x 8 item, alBottom puts the top at 60 - 8 = 52 and alRight
    // puts the left at 100 - 7 = 93; alNone and alCustom keep the item's own rectangle.
    EXPECT_EQ(item.Bounds(100, 60), GetParam().bounds);
}

const DockCase DockCases[] = {
    {alNone, {5, 6, 7, 8}},     {alCustom, {5, 6, 7, 8}}, {alTop, {0, 0, 100, 8}},   {alBottom, {0, 52, 100, 8}},
    {alLeft, {0, 0, 7, 60}},    {alRight, {93, 0, 7, 60}}, {alClient, {0, 0, 100, 60}},
};

INSTANTIATE_TEST_SUITE_P(Docks, ImageItemDock, ::testing::ValuesIn(DockCases));

// The sweep with a fast clock and a short rest.
struct AnimationFixture : ProgressFixture {
    void SetUp() override
    {
        ProgressFixture::SetUp();
        // A 2 ms step and a 20 ms rest keep the sweep fast, and the 400-pixel move image is wider
        // than the bar.
        bar->SetAnimateInterval(2ms);
        bar->SetAnimatePause(20ms);
        bar->SetMoveImage(Solid(400, 16, Qt::white));
        // Workers left from other bars may still be running, so counts are checked relative to
        // this baseline.
        baseline = TAnimateThread::Running();
    }
    const TImage* Moving() { return bar->MovingImage(); }
    int baseline = 0;
};

TEST_F(AnimationFixture, OneWorkerHoweverOftenStarted)
{
    bar->SetOpenAnimate(false);
    EXPECT_EQ(TAnimateThread::Running(), baseline);
    // Turning animation on twice starts exactly one worker, and turning it off twice stops it
    // without going below the baseline.
    bar->SetOpenAnimate(true);
    bar->SetOpenAnimate(true);
    EXPECT_TRUE(bar->OpenAnimate());
    EXPECT_EQ(TAnimateThread::Running(), baseline + 1);
    bar->SetOpenAnimate(false);
    EXPECT_EQ(TAnimateThread::Running(), baseline);
    bar->SetOpenAnimate(false);
    EXPECT_EQ(TAnimateThread::Running(), baseline);
}

TEST_F(AnimationFixture, HighlightShrinksIntoTheBarEndAndStartsAgain)
{
    bar->SetPosition(50); // bar end 196
    bar->SetOpenAnimate(true);
    // The first pass runs hidden; after it and the rest the highlight shows from the left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Moving()->isVisibleTo(bar); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Moving()->x() > 50; }, 10000));
    // Its right edge stays 10 pixels short of the bar end while its left edge moves on.
    if (bar->MoveWidth() >= 0) {
        // The highlight's right edge is expected at 186, 10 short of the bar end of 196, whenever
        // MoveWidth is not negative.
        EXPECT_EQ(Moving()->x() + bar->MoveWidth(), 196 - 10);
    }
    EXPECT_EQ(Moving()->height(), bar->height());
    // The highlight's left edge is expected at a multiple of 10.
    EXPECT_EQ(Moving()->x() % 10, 0);
    bar->SetOpenAnimate(false);
}

TEST_F(AnimationFixture, BarEndMovingLeftOfTheHighlightIsTraced)
{
    TraceCapture traces;
    bar->SetAnimateInterval(5ms);
    // Below Max, or the highlight would not show again after its first pass.
    bar->SetPosition(99); // bar end 389, the highlight's right edge 379
    bar->SetOpenAnimate(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Moving()->isVisibleTo(bar) && Moving()->x() >= 0; }, 10000));
    // At 96 the bar ends at 377, so the right cap's left edge is 377 - 4 = 373, the value the
    // trace must report.
    bar->SetPosition(96); // bar end 377: inside the highlight
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString& line : traces.Lines())
                if (line.startsWith(QStringLiteral("****** FMoveImage.Width: ")))
                    return true;
            return false;
        },
        10000));
    // Animation is stopped before the trace is checked; the wait above already saw the width line.
    bar->SetOpenAnimate(false);
    EXPECT_TRUE(traces.Contains(QStringLiteral("Items[Ord(fg_right)].Left: 373")));
}

TEST_F(AnimationFixture, NoStepRunsAfterTheBarIsDestroyed)
{
    bar->SetAnimateInterval(1ms);
    bar->SetPosition(100);
    bar->SetOpenAnimate(true);
    QTest::qWait(30);
    // Let the worker post a step that is still queued when the bar goes.
    std::this_thread::sleep_for(5ms);
    // Deleting the bar must stop its worker at once; the wait afterwards lets any queued step be
    // delivered to nothing.
    delete bar;
    bar = nullptr;
    EXPECT_EQ(TAnimateThread::Running(), baseline);
    QTest::qWait(30);
    // The same with the rest of a pass pending.
    auto* other = new TImageProgress(&form);
    other->SetAnimateInterval(1ms);
    other->SetAnimatePause(5ms);
    other->SetOpenAnimate(true);
    QTest::qWait(20);
    delete other;
    QTest::qWait(30);
    EXPECT_EQ(TAnimateThread::Running(), baseline);
}

} // namespace
