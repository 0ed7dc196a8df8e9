/*
 * Tests TFormBorder, a strip that docks to one edge of a frameless form and turns presses into
 * moves or edge resizes of that form. The FormBorder fixture shows a 472 x 220 form whose border
 * has a system drag hook that records the requested edges instead of calling the window manager.
 * Each press can therefore be read back as nothing, a move or a resize. Parameter tables pin down
 * docking, the rectangles laid out from the pictures and grip size, the order hit tests decide in
 * and the cursor they set, painting, caption placement and elision, and the maximise, restore and
 * minimise buttons, including buttons that are replaced or destroyed.
 */
#include "Pictures.h"
#include "controls/TFormBorder.h"
#include "support/WaitUntil.h"

#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Box = std::array<int, 4>;

// TRect keeps edges, not sizes, as Left, Top, Right, Bottom, so a 10 x 40 picture at the origin is
// {0, 0, 10, 40}; an array lets a whole rectangle be compared and printed at once.
Box Of(const TRect& r)
{
    return {r.Left, r.Top, r.Right, r.Bottom};
}

// Each picture gets its own colour, so a screenshot pixel tells which picture was drawn there;
// Background is the border's own colour where no picture lies.
const QColor LeftInk(255, 0, 0), RightInk(0, 160, 0), BorderInk(0, 0, 255), ClientInk(255, 200, 0),
    CornerInk(200, 0, 200), Background(255, 255, 255);

// An empty size gives a null image, which the tables use to clear a picture or leave it out.
QImage Pic(QSize size, QColor color)
{
    return size.isEmpty() ? QImage() : Solid(size.width(), size.height(), color);
}

// What a press asked of the window manager: nothing, a move (no edges) or a resize.
using Drag = std::optional<Qt::Edges>;
// An empty optional means no drag was asked for; an engaged but empty set of edges means a move.
const Drag Nothing = std::nullopt;
const Drag Move = Qt::Edges();

// Spells out a Drag for failure messages; for example TopEdge | LeftEdge gives "resize top left".
std::string Describe(const Drag& d)
{
    if (!d)
        return "nothing";
    if (!*d)
        return "move";
    std::string s = "resize";
    if (*d & Qt::TopEdge)
        s += " top";
    if (*d & Qt::BottomEdge)
        s += " bottom";
    if (*d & Qt::LeftEdge)
        s += " left";
    if (*d & Qt::RightEdge)
        s += " right";
    return s;
}

// A frameless 472 x 220 form with one border on it; drags are recorded instead of going to a
// window manager.
class FormBorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        form->resize(472, 220);
        border = new TFormBorder(form.get());
        border->resize(472, 40);
        border->SetColor(Background);
        // Installed before the form is shown. The hook checks that each request targets the owning
        // form, records the edges and returns true, as if the window manager had accepted the
        // drag.
        border->SetSystemDrag([this](QWidget* target, Qt::Edges edges) {
            EXPECT_EQ(target, form.get());
            drags.push_back(edges);
            return true;
        });
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // The header of the main windows, with resizing on: 5 x 5 grips, a 10 x 30 left end, a
    // 12 x 20 right end and an 8 pixel edge strip.
    void ResizableHeader()
    {
        border->SetCanDragResize(true);
        border->SetSizeRectWidth(5);
        border->SetSizeRectHeight(5);
        border->SetEx_LeftPic(Solid(10, 30, LeftInk));
        border->SetEx_RightPic(Solid(12, 20, RightInk));
        border->SetEx_BorderPic(Solid(4, 8, BorderInk));
    }

    // What one press at `pos` asked for. QTest takes (0, 0) for the middle of the widget, so the
    // tables use (1, 0) for the corner.
    Drag PressAt(QPoint pos, Qt::MouseButton button = Qt::LeftButton)
    {
        // Cleared first so only this press's request is seen; more than one request for a single
        // press fails the test.
        drags.clear();
        QTest::mousePress(border, button, {}, pos);
        QTest::mouseRelease(border, button, {}, pos);
        EXPECT_LE(drags.size(), 1u);
        return drags.empty() ? Nothing : Drag(drags.front());
    }

    std::unique_ptr<QWidget> form;
    TFormBorder* border = nullptr;
    std::vector<Qt::Edges> drags;
};

// Defaults: a header with a centred caption, moving on, resizing off, 12 x 12 grips, owned by the
// form and docked to its top at full width.
TEST_F(FormBorder, StartsAsAHeaderDockedToTheTop)
{
    EXPECT_EQ(border->Ex_BorderType(), btHeader);
    EXPECT_EQ(border->Alignment(), taCenter);
    EXPECT_TRUE(border->CanMove());
    EXPECT_FALSE(border->CanDragResize());
    EXPECT_EQ(border->SizeRectWidth(), 12);
    EXPECT_EQ(border->SizeRectHeight(), 12);
    EXPECT_EQ(border->OwningForm(), form.get());
    EXPECT_EQ(border->geometry(), QRect(0, 0, 472, 40));
}

struct DockCase {
    const char* name;
    TBorderType type;
    QRect before, after; // at 472 x 220 and after the form grew to 600 x 300
};

class FormBorderDock : public FormBorder, public ::testing::WithParamInterface<DockCase> {};

// After the form grows, headers and footers take the new width and side strips the new height,
// each keeping its thickness. A footer moves from y = 220 - 40 = 180 to 300 - 40 = 260, and a
// righter from x = 467 to 595.
TEST_P(FormBorderDock, KeepsToItsEdgeAndItsThickness)
{
    const DockCase c = GetParam();
    border->SetEx_BorderType(c.type);
    EXPECT_EQ(border->geometry(), c.before);
    form->resize(600, 300);
    // The border follows the form through events, so the check is repeated until it holds.
    EXPECT_TRUE(WaitUntil([&] { return border->geometry() == c.after; }))
        << border->x() << "," << border->y() << " " << border->width() << "x" << border->height();
}

INSTANTIATE_TEST_SUITE_P(
    Types, FormBorderDock,
    ::testing::Values(DockCase{"Header", btHeader, {0, 0, 472, 40}, {0, 0, 600, 40}},
                      DockCase{"Footer", btFooter, {0, 180, 472, 40}, {0, 260, 600, 40}},
                      DockCase{"Lefter", btLefter, {0, 0, 5, 220}, {0, 0, 5, 300}},
                      DockCase{"Righter", btRighter, {467, 0, 5, 220}, {595, 0, 5, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

// One layout case: the border type, whether resizing is on, the grip size, the left, right and
// edge picture sizes, and the six rectangles and corner origin expected.
struct LayoutCase {
    const char* name;
    TBorderType type;
    bool canDragResize;
    int sizeRect; // 0 keeps the default 12
    QSize left, right, edge;
    Box leftGrip, rightGrip, leftEnd, rightEnd, edgeStrip, moveArea;
    QPoint corner;
};

class FormBorderLayout : public FormBorder, public ::testing::WithParamInterface<LayoutCase> {};

// Traced through HeaderResizable: the 5 x 5 grips fill (0,0)-(5,5) and (467,0)-(472,5). The left
// end starts under its grip and ends at its 10 x 30 picture's size, and the right end starts at
// 472 - 12 = 460. The edge strip runs between the ends, 8 high like its picture, and the move area
// takes the rest, (10,8)-(460,40).
TEST_P(FormBorderLayout, RectanglesFollowThePicturesAndTheGrips)
{
    const LayoutCase c = GetParam();
    border->SetEx_BorderType(c.type);
    border->SetCanDragResize(c.canDragResize);
    if (c.sizeRect) {
        border->SetSizeRectWidth(c.sizeRect);
        border->SetSizeRectHeight(c.sizeRect);
    }
    border->SetEx_LeftPic(Pic(c.left, LeftInk));
    border->SetEx_RightPic(Pic(c.right, RightInk));
    border->SetEx_BorderPic(Pic(c.edge, BorderInk));
    // The expected rectangles were worked out for 472 x 40, so the size is checked first.
    ASSERT_EQ(border->size(), QSize(472, 40));
    EXPECT_EQ(Of(border->LeftGrip()), c.leftGrip);
    EXPECT_EQ(Of(border->RightGrip()), c.rightGrip);
    EXPECT_EQ(Of(border->LeftEnd()), c.leftEnd);
    EXPECT_EQ(Of(border->RightEnd()), c.rightEnd);
    EXPECT_EQ(Of(border->EdgeStrip()), c.edgeStrip);
    EXPECT_EQ(Of(border->MoveArea()), c.moveArea);
    // The corner origin is only checked for footers.
    if (c.type == btFooter) {
        EXPECT_EQ(border->CornerOrigin(), c.corner);
    }
}

// Without resizing the grips are empty at the corners, {0,0,0,0} and {472,0,472,0}. Without an
// edge picture the strip has no height, and with no end pictures the move area spans the full
// width. A footer puts its edge strip at the bottom (40 - 6 = 34) and its grips in the bottom
// corners. Its corner origin is the right grip's top-left: (467,35) for 5-pixel grips, or (472,40)
// when that grip is empty.
INSTANTIATE_TEST_SUITE_P(
    Pictures, FormBorderLayout,
    ::testing::Values(
        // The main windows' strip: pictures as tall as the strip, no edge picture.
        LayoutCase{"HeaderMoveOnly", btHeader, false, 5, {10, 40}, {12, 40}, {}, {0, 0, 0, 0}, {472, 0, 472, 0},
                   {0, 0, 10, 40}, {460, 0, 472, 40}, {10, 0, 460, 0}, {10, 0, 460, 40}, {}},
        LayoutCase{"HeaderResizable", btHeader, true, 5, {10, 30}, {12, 20}, {4, 8}, {0, 0, 5, 5}, {467, 0, 472, 5},
                   {0, 5, 10, 30}, {460, 5, 472, 20}, {10, 0, 460, 8}, {10, 8, 460, 40}, {}},
        LayoutCase{"HeaderResizableNoPictures", btHeader, true, 0, {}, {}, {}, {0, 0, 12, 12}, {460, 0, 472, 12},
                   {0, 12, 0, 0}, {472, 12, 472, 0}, {0, 0, 472, 0}, {0, 0, 472, 40}, {}},
        LayoutCase{"HeaderWidePictures", btHeader, false, 0, {200, 40}, {100, 10}, {1, 3}, {0, 0, 0, 0},
                   {472, 0, 472, 0}, {0, 0, 200, 40}, {372, 0, 472, 10}, {200, 0, 372, 3}, {200, 3, 372, 40}, {}},
        LayoutCase{"FooterMoveOnly", btFooter, false, 5, {10, 40}, {12, 40}, {4, 6}, {0, 40, 0, 40},
                   {472, 40, 472, 40}, {0, 0, 10, 40}, {460, 0, 472, 40}, {10, 34, 460, 40}, {10, 0, 460, 34},
                   {472, 40}},
        LayoutCase{"FooterResizable", btFooter, true, 5, {10, 40}, {12, 40}, {4, 6}, {0, 35, 5, 40},
                   {467, 35, 472, 40}, {0, 0, 10, 35}, {460, 0, 472, 35}, {10, 34, 460, 40}, {10, 0, 460, 34},
                   {467, 35}},
        LayoutCase{"FooterResizableNoPictures", btFooter, true, 0, {}, {}, {}, {0, 28, 12, 40}, {460, 28, 472, 40},
                   {0, 0, 0, 28}, {472, 0, 472, 28}, {0, 40, 472, 40}, {0, 0, 472, 40}, {460, 28}}),
    [](const auto& info) { return std::string(info.param.name); });

// At 600 wide the right-hand rectangles move by 128 while the left ones stay; the right end starts
// at 600 - 12 = 588.
TEST_F(FormBorder, LayoutFollowsTheFormsWidth)
{
    ResizableHeader();
    form->resize(600, 220);
    ASSERT_TRUE(WaitUntil([&] { return border->width() == 600; }));
    EXPECT_EQ(Of(border->RightGrip()), (Box{595, 0, 600, 5}));
    EXPECT_EQ(Of(border->RightEnd()), (Box{588, 5, 600, 20}));
    EXPECT_EQ(Of(border->MoveArea()), (Box{10, 8, 588, 40}));
}

// Sizes of the right, edge and corner pictures, and the grip width and height expected from them.
struct SizeRectCase {
    const char* name;
    QSize right, edge, corner;
    int width, height;
};

class FormBorderSizeRect : public FormBorder, public ::testing::WithParamInterface<SizeRectCase> {};

// The grip width becomes the right picture's width plus the corner's, 4 + 7 = 11, only when both
// pictures exist. The height becomes the edge height plus the corner's, 3 + 9 = 12, only when both
// exist. Any other case keeps the default 12.
TEST_P(FormBorderSizeRect, CornerPictureWidensTheGrips)
{
    const SizeRectCase c = GetParam();
    border->SetEx_BorderType(btFooter);
    border->SetCanDragResize(true);
    border->SetEx_RightBottomPic(Pic(c.corner, CornerInk));
    border->SetEx_RightPic(Pic(c.right, RightInk));
    border->SetEx_BorderPic(Pic(c.edge, BorderInk));
    EXPECT_EQ(border->SizeRectWidth(), c.width);
    EXPECT_EQ(border->SizeRectHeight(), c.height);
    // The grips are laid out from the new size at once.
    EXPECT_EQ(Of(border->RightGrip()), (Box{472 - c.width, 40 - c.height, 472, 40}));
}

INSTANTIATE_TEST_SUITE_P(Pictures, FormBorderSizeRect,
                         ::testing::Values(SizeRectCase{"AllThree", {4, 40}, {6, 3}, {7, 9}, 11, 12},
                                           SizeRectCase{"CornerAndRight", {4, 40}, {}, {7, 9}, 11, 12},
                                           SizeRectCase{"CornerAndEdge", {}, {6, 3}, {7, 9}, 12, 12},
                                           SizeRectCase{"CornerOnly", {}, {}, {7, 9}, 12, 12},
                                           SizeRectCase{"NoCorner", {4, 40}, {6, 3}, {}, 12, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// A width set by hand lasts only until the next picture assignment: 4 + 7 = 11, then 30 by hand,
// then 6 + 7 = 13 once the right picture is set again.
TEST_F(FormBorder, SizeRectIsWorkedOutAgainOnEachAssignment)
{
    border->SetEx_RightPic(Solid(4, 40, RightInk));
    border->SetEx_RightBottomPic(Solid(7, 9, CornerInk));
    EXPECT_EQ(border->SizeRectWidth(), 11);
    border->SetSizeRectWidth(30);
    // A right picture assigned again sets the width back from the pictures.
    border->SetEx_RightPic(Solid(6, 40, RightInk));
    EXPECT_EQ(border->SizeRectWidth(), 13);
}

// One press: how the border is set up, the point pressed in border coordinates, the drag expected,
// and the cursor expected after hovering there.
struct PressCase {
    const char* name;
    TBorderType type;
    bool canDragResize, canMove;
    QPoint press;
    Drag asked;
    Qt::CursorShape cursor; // after a move to the point; only checked with CanDragResize
};

class FormBorderPress : public FormBorder, public ::testing::WithParamInterface<PressCase> {};

// The pointer is moved over the point before the press, then again afterwards for the cursor
// check.
TEST_P(FormBorderPress, HitTestsDecideInTheirOrder)
{
    const PressCase c = GetParam();
    border->SetEx_BorderType(c.type);
    // Only headers and footers get the resizable header's pictures and 5 x 5 grips; side strips
    // keep their bare 5-pixel width.
    if (c.type == btHeader || c.type == btFooter)
        ResizableHeader();
    // These come after ResizableHeader, which turns resizing on, so each case's own setting wins.
    border->SetCanDragResize(c.canDragResize);
    border->SetCanMove(c.canMove);
    QTest::mouseMove(border, c.press);
    const Drag asked = PressAt(c.press);
    EXPECT_EQ(asked, c.asked) << "asked for " << Describe(asked) << ", expected " << Describe(c.asked);
    // With resizing off the border must not set a cursor at all, which WA_SetCursor shows.
    if (c.canDragResize) {
        QTest::mouseMove(border, c.press);
        EXPECT_EQ(border->cursor().shape(), c.cursor);
    } else {
        EXPECT_FALSE(border->testAttribute(Qt::WA_SetCursor)) << "the cursor changed";
    }
}

const Qt::Edges TopLeft = Qt::TopEdge | Qt::LeftEdge, TopRight = Qt::TopEdge | Qt::RightEdge,
                BottomLeft = Qt::BottomEdge | Qt::LeftEdge, BottomRight = Qt::BottomEdge | Qt::RightEdge;

// Points on shared boundaries show the order. (5,5) lies on both the left grip and the left end
// and resizes from the corner, while (10,20) lies on the left end and the move area and resizes
// the left edge. (200,8) lies on the edge strip and the move area and resizes the top. So grips
// come first, then ends, then the edge strip, then the move area, and right and bottom edges count
// as inside. Footer grips swap the diagonal cursors.
INSTANTIATE_TEST_SUITE_P(
    Points, FormBorderPress,
    ::testing::Values(
        // Header: grips 5 x 5 in the top corners, left end (0,5)-(10,30), right end (460,5)-(472,20),
        // edge strip (10,0)-(460,8), move area (10,8)-(460,40).
        PressCase{"HeaderLeftGrip", btHeader, true, true, {1, 0}, TopLeft, Qt::SizeFDiagCursor},
        PressCase{"HeaderLeftGripMeetsLeftEnd", btHeader, true, true, {5, 5}, TopLeft, Qt::SizeFDiagCursor},
        PressCase{"HeaderRightGrip", btHeader, true, true, {471, 0}, TopRight, Qt::SizeBDiagCursor},
        PressCase{"HeaderRightGripMeetsRightEnd", btHeader, true, true, {467, 5}, TopRight, Qt::SizeBDiagCursor},
        PressCase{"HeaderLeftEnd", btHeader, true, true, {3, 20}, Qt::LeftEdge, Qt::SizeHorCursor},
        PressCase{"HeaderLeftEndMeetsMoveArea", btHeader, true, true, {10, 20}, Qt::LeftEdge, Qt::SizeHorCursor},
        PressCase{"HeaderRightEnd", btHeader, true, true, {465, 10}, Qt::RightEdge, Qt::SizeHorCursor},
        PressCase{"HeaderEdgeStrip", btHeader, true, true, {200, 3}, Qt::TopEdge, Qt::SizeVerCursor},
        PressCase{"HeaderEdgeStripMeetsMoveArea", btHeader, true, true, {200, 8}, Qt::TopEdge, Qt::SizeVerCursor},
        PressCase{"HeaderMoveArea", btHeader, true, true, {200, 20}, Move, Qt::ArrowCursor},
        PressCase{"HeaderMoveAreaWithoutCanMove", btHeader, true, false, {200, 20}, Nothing, Qt::ArrowCursor},
        PressCase{"HeaderBelowLeftEnd", btHeader, true, true, {5, 35}, Nothing, Qt::ArrowCursor},
        // Without resizing only the move area acts, and the cursor stays.
        PressCase{"MoveOnlyCorner", btHeader, false, true, {1, 0}, Nothing, Qt::ArrowCursor},
        PressCase{"MoveOnlyLeftEnd", btHeader, false, true, {3, 20}, Nothing, Qt::ArrowCursor},
        PressCase{"MoveOnlyRightEnd", btHeader, false, true, {465, 10}, Nothing, Qt::ArrowCursor},
        PressCase{"MoveOnlyEdgeStrip", btHeader, false, true, {200, 3}, Nothing, Qt::ArrowCursor},
        PressCase{"MoveOnlyMoveArea", btHeader, false, true, {200, 20}, Move, Qt::ArrowCursor},
        PressCase{"MoveOnlyMoveAreaEdge", btHeader, false, true, {10, 39}, Move, Qt::ArrowCursor},
        // Footer, the same pictures: grips in the bottom corners, left end (0,0)-(10,35), right end
        // (460,0)-(472,35), edge strip (10,32)-(460,40), move area (10,0)-(460,32).
        PressCase{"FooterLeftGrip", btFooter, true, true, {0, 39}, BottomLeft, Qt::SizeBDiagCursor},
        PressCase{"FooterRightGrip", btFooter, true, true, {471, 39}, BottomRight, Qt::SizeFDiagCursor},
        PressCase{"FooterLeftEnd", btFooter, true, true, {3, 10}, Qt::LeftEdge, Qt::SizeHorCursor},
        PressCase{"FooterRightEnd", btFooter, true, true, {468, 10}, Qt::RightEdge, Qt::SizeHorCursor},
        PressCase{"FooterEdgeStrip", btFooter, true, true, {200, 38}, Qt::BottomEdge, Qt::SizeVerCursor},
        PressCase{"FooterMoveArea", btFooter, true, true, {200, 10}, Move, Qt::ArrowCursor},
        // Side strips: resizing turns moving off.
        PressCase{"LefterResizesOnly", btLefter, true, false, {2, 100}, Qt::LeftEdge, Qt::SizeHorCursor},
        PressCase{"LefterMoves", btLefter, false, true, {2, 100}, Move, Qt::ArrowCursor},
        PressCase{"RighterResizesOnly", btRighter, true, false, {2, 100}, Qt::RightEdge, Qt::SizeHorCursor}),
    [](const auto& info) { return std::string(info.param.name); });

// On a side strip, turning moving or resizing on turns the other off; a header keeps both.
TEST_F(FormBorder, SideStripsKeepMovingAndResizingApart)
{
    border->SetEx_BorderType(btLefter);
    border->SetCanDragResize(true);
    EXPECT_FALSE(border->CanMove());
    border->SetCanMove(true);
    EXPECT_FALSE(border->CanDragResize());
    // A header may do both.
    border->SetEx_BorderType(btHeader);
    border->SetCanDragResize(true);
    EXPECT_TRUE(border->CanMove());
}

// Only the left button starts a move or resize; the last press shows the border still acts after
// the right-button presses.
TEST_F(FormBorder, RightButtonNeitherMovesNorResizes)
{
    ResizableHeader();
    EXPECT_EQ(PressAt({200, 20}, Qt::RightButton), Nothing);
    EXPECT_EQ(PressAt({1, 0}, Qt::RightButton), Nothing);
    EXPECT_EQ(PressAt({200, 20}), Move);
}

// A maximised form is neither moved nor resized, and hovering an end leaves the cursor unset.
TEST_F(FormBorder, MaximisedFormNeitherMovesNorResizesNorChangesTheCursor)
{
    ResizableHeader();
    form->showMaximized();
    ASSERT_TRUE(form->isMaximized());
    EXPECT_EQ(PressAt({200, 20}), Nothing);
    EXPECT_EQ(PressAt({1, 0}), Nothing);
    QTest::mouseMove(border, {3, 20});
    EXPECT_FALSE(border->testAttribute(Qt::WA_SetCursor));
}

// A border with no parent has no owning form, so even with resizing on a press asks the hook for
// nothing.
TEST_F(FormBorder, BorderWithoutAFormDoesNothing)
{
    TFormBorder alone;
    std::vector<Qt::Edges> asked;
    alone.SetSystemDrag([&](QWidget*, Qt::Edges e) {
        asked.push_back(e);
        return true;
    });
    alone.resize(100, 40);
    alone.SetCanDragResize(true);
    EXPECT_EQ(alone.OwningForm(), nullptr);
    QTest::mousePress(&alone, Qt::LeftButton, {}, {50, 20});
    QTest::mouseRelease(&alone, Qt::LeftButton, {}, {50, 20});
    EXPECT_TRUE(asked.empty());
}

// Leaving the border puts back the cursor it had before the hover; when it had none, the cursor
// attribute is cleared again.
TEST_F(FormBorder, CursorIsPutBackWhenThePointerLeaves)
{
    ResizableHeader();
    border->setCursor(Qt::PointingHandCursor);
    // Starting outside the border so the next move enters it.
    QTest::mouseMove(form.get(), {200, 100});
    QTest::mouseMove(border, {3, 20});
    EXPECT_EQ(border->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(form.get(), {200, 100});
    EXPECT_EQ(border->cursor().shape(), Qt::PointingHandCursor);

    // A border without a cursor of its own goes back to none.
    border->unsetCursor();
    QTest::mouseMove(border, {3, 20});
    EXPECT_EQ(border->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(form.get(), {200, 100});
    EXPECT_FALSE(border->testAttribute(Qt::WA_SetCursor));
}

struct SideCase {
    const char* name;
    TBorderType type;
    int x; // of a 9 pixel wide strip on the 472 pixel form
};

class FormBorderSide : public FormBorder, public ::testing::WithParamInterface<SideCase> {};

// A bare side strip is 5 x 220. A 9 x 3 picture widens it to 9 and stretches over its full height,
// and a righter then sits at 472 - 9 = 463.
TEST_P(FormBorderSide, BareStripIsFivePixelsThenAsWideAsItsPicture)
{
    const SideCase c = GetParam();
    border->SetEx_BorderType(c.type);
    EXPECT_EQ(border->size(), QSize(5, 220));
    if (c.type == btLefter)
        border->SetEx_LeftPic(Solid(9, 3, LeftInk));
    else
        border->SetEx_RightPic(Solid(9, 3, LeftInk));
    ASSERT_TRUE(WaitUntil([&] { return border->width() == 9; }));
    EXPECT_EQ(border->geometry(), QRect(c.x, 0, 9, 220));
    // The whole strip is the move area.
    EXPECT_EQ(Of(border->MoveArea()), (Box{0, 0, 9, 220}));
    // The picture is stretched over the whole strip.
    const QImage shot = Shot(*border);
    EXPECT_EQ(At(shot, 0, 0), LeftInk);
    EXPECT_EQ(At(shot, 8, 219), LeftInk);
}

INSTANTIATE_TEST_SUITE_P(Types, FormBorderSide,
                         ::testing::Values(SideCase{"Lefter", btLefter, 0}, SideCase{"Righter", btRighter, 463}),
                         [](const auto& info) { return std::string(info.param.name); });

// The explicit 5-pixel grips are replaced once the right and corner pictures are set, so the
// corner origin follows the grown grips.
TEST_F(FormBorder, FooterPaintsEachPictureInItsPlace)
{
    border->SetEx_BorderType(btFooter);
    border->SetCanDragResize(true);
    border->SetSizeRectWidth(5);
    border->SetSizeRectHeight(5);
    border->SetEx_LeftPic(Solid(10, 40, LeftInk));
    border->SetEx_RightPic(Solid(12, 40, RightInk));
    border->SetEx_BorderPic(Solid(4, 6, BorderInk));
    border->SetEx_ClientPic(Solid(2, 2, ClientInk));
    border->SetEx_RightBottomPic(Solid(3, 3, CornerInk));
    const QImage shot = Shot(*border);
    // One sample point inside each rectangle shows which picture was drawn there; the small 2 x 2
    // client picture still covers (200,10) in the move area.
    EXPECT_EQ(At(shot, 2, 10), LeftInk);
    EXPECT_EQ(At(shot, 465, 10), RightInk);
    EXPECT_EQ(At(shot, 200, 37), BorderInk);
    EXPECT_EQ(At(shot, 200, 10), ClientInk);
    // The grips grew to 12 + 3 by 6 + 3; the corner picture is drawn unscaled at the right
    // grip's top-left corner (457, 31), over the others.
    EXPECT_EQ(border->CornerOrigin(), QPoint(457, 31));
    EXPECT_EQ(At(shot, 457, 31), CornerInk);
    EXPECT_EQ(At(shot, 459, 33), CornerInk);
    // (460,34) is one pixel past the 3 x 3 corner picture, so the right picture shows there.
    EXPECT_EQ(At(shot, 460, 34), RightInk);
    EXPECT_EQ(At(shot, 471, 39), RightInk);
}

// Clearing the client picture leaves the layout as it was; only the painting goes back to the
// background.
TEST_F(FormBorder, ClearedClientPictureLeavesTheMoveAreaAndIsNoLongerDrawn)
{
    border->SetEx_LeftPic(Solid(10, 40, LeftInk));
    border->SetEx_ClientPic(Solid(2, 2, ClientInk));
    const Box area = Of(border->MoveArea());
    EXPECT_EQ(At(Shot(*border), 200, 20), ClientInk);

    border->SetEx_ClientPic(QImage());
    EXPECT_EQ(Of(border->MoveArea()), area);
    EXPECT_EQ(At(Shot(*border), 200, 20), Background);
    EXPECT_EQ(At(Shot(*border), 5, 20), LeftInk);
}

// A cleared left picture stops being drawn at once, but LeftEnd keeps its old rectangle until
// something lays the border out again, here SetSizeRectWidth.
TEST_F(FormBorder, ClearedLeftPictureKeepsItsRectangleUntilTheNextLayout)
{
    border->SetEx_LeftPic(Solid(10, 40, LeftInk));
    border->SetEx_LeftPic(QImage());
    EXPECT_EQ(Of(border->LeftEnd()), (Box{0, 0, 10, 40}));
    EXPECT_EQ(At(Shot(*border), 5, 20), Background);
    border->SetSizeRectWidth(5);
    EXPECT_EQ(Of(border->LeftEnd()), (Box{0, 0, 0, 0}));
}

// Captions in black on white, without smoothing, so ink is easy to find.
class FormBorderCaption : public FormBorder {
protected:
    // 16-pixel unsmoothed black text on white makes each pixel either clearly ink or clearly not.
    void SetUp() override
    {
        FormBorder::SetUp();
        QFont f = border->font();
        f.setPixelSize(16);
        f.setStyleStrategy(QFont::NoAntialias);
        border->setFont(f);
        QPalette p = border->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        border->setPalette(p);
    }

    // A pixel is ink when its grey value is under 128.
    static bool Ink(const QImage& shot, int x, int y) { return qGray(shot.pixel(x, y)) < 128; }
    // The first and last columns holding ink, or -1.
    static std::pair<int, int> InkColumns(const QImage& shot)
    {
        // Each column is scanned top to bottom and left at its first ink pixel; first keeps the
        // leftmost ink column and last the rightmost.
        int first = -1, last = -1;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = 0; y < shot.height(); ++y)
                if (Ink(shot, x, y)) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        return {first, last};
    }
    // The same scan by rows over columns fromX to toX inclusive, giving the top and bottom rows
    // with ink, or -1 for each when there is none.
    static std::pair<int, int> InkRows(const QImage& shot, int fromX, int toX)
    {
        int top = -1, bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = fromX; x <= toX; ++x)
                if (Ink(shot, x, y)) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                    break;
                }
        return {top, bottom};
    }
};

struct CaptionCase {
    const char* name;
    TAlignment alignment;
    int firstFrom, firstTo, lastFrom, lastTo; // where the ink may begin and end
};

class FormBorderCaptionPlace : public FormBorderCaption, public ::testing::WithParamInterface<CaptionCase> {};

// Left and right alignments bound the first and last ink columns. Centring needs first + last to
// be near 472, twice the midpoint 236. In every case the ink span matches the text's advance
// within 4 pixels.
TEST_P(FormBorderCaptionPlace, SitsWhereItsAlignmentSays)
{
    const CaptionCase c = GetParam();
    border->SetAlignment(c.alignment);
    border->SetCaption(QStringLiteral("HIH"));
    const QImage shot = Shot(*border);
    const auto [first, last] = InkColumns(shot);
    const int width = QFontMetrics(border->font()).horizontalAdvance(QStringLiteral("HIH"));
    if (c.alignment == taCenter) {
        EXPECT_NEAR(first + last, 472, 4) << first << ".." << last;
    } else {
        EXPECT_GE(first, c.firstFrom);
        EXPECT_LE(first, c.firstTo);
        EXPECT_GE(last, c.lastFrom);
        EXPECT_LE(last, c.lastTo);
    }
    EXPECT_NEAR(last - first + 1, width, 4);
    // One line, centred from top to bottom: the H stands on the base line.
    const QFontMetrics fm(border->font());
    // The line box is centred in the 40-pixel border and the base line lies ascent pixels below
    // its top; a height of 19 and an ascent of 15 give 10 + 15 = 25, so the lowest ink row of H is
    // expected at 24.
    const int baseLine = (40 - fm.height()) / 2 + fm.ascent();
    const auto [top, bottom] = InkRows(shot, 0, 471);
    EXPECT_NEAR(bottom, baseLine - 1, 1) << top << ".." << bottom;
}

// The right case allows the last ink only in the 4 columns left of 472 - 70; the centre case
// ignores its bounds.
INSTANTIATE_TEST_SUITE_P(Alignments, FormBorderCaptionPlace,
                         ::testing::Values(CaptionCase{"Left", taLeftJustify, 16, 19, 16, 471},
                                           CaptionCase{"Right", taRightJustify, 0, 471, 472 - 70 - 4, 472 - 70 - 1},
                                           CaptionCase{"Centre", taCenter, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// 200 H's cannot fit, so the text is cut and ends in dots. The heights of the first and last ink
// columns tell an H stroke from a dot.
TEST_F(FormBorderCaption, LongCaptionEndsInAnEllipsis)
{
    border->SetAlignment(taLeftJustify);
    border->SetCaption(QString(200, QLatin1Char('H')));
    const QImage shot = Shot(*border);
    const auto [first, last] = InkColumns(shot);
    EXPECT_GE(first, 16);
    EXPECT_LT(last, 471);
    // The last ink is a dot near the base line, not the full-height stroke of an H.
    const auto [capTop, capBottom] = InkRows(shot, first, first + 1);
    const auto [dotTop, dotBottom] = InkRows(shot, last - 1, last);
    // A dot is at most a third as tall as the H and ends on the same bottom row within 1 pixel.
    EXPECT_LE(dotBottom - dotTop, (capBottom - capTop) / 3) << "dot " << dotTop << ".." << dotBottom;
    EXPECT_NEAR(dotBottom, capBottom, 1);
    // A caption that fits has no dots.
    border->SetCaption(QStringLiteral("HH"));
    const QImage fits = Shot(*border);
    const auto [l, r] = InkColumns(fits);
    const auto [t, b] = InkRows(fits, r - 1, r);
    // When the caption fits, the last column is an H stroke as tall as the first.
    EXPECT_EQ(b - t, capBottom - capTop);
}

// Too long a right-justified caption begins inside the border and keeps its end left of column
// 402.
TEST_F(FormBorderCaption, RightJustifiedLongCaptionStaysLeftOfItsEnd)
{
    border->SetAlignment(taRightJustify);
    border->SetCaption(QString(200, QLatin1Char('H')));
    const auto [first, last] = InkColumns(Shot(*border));
    EXPECT_GE(first, 0);
    EXPECT_LT(last, 472 - 70);
}

// The toggle with the three buttons of the form.
class FormBorderButtons : public FormBorder {
protected:
    // A button that counts the releases it gets itself.
    class Button : public QWidget {
    public:
        using QWidget::QWidget;
        // Counts releases delivered to the button itself, showing the border lets them through.
        int releases = 0;

    protected:
        void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    };

    // The maximise and restore buttons share one place at (400, 7), with restore hidden until the
    // form is maximised. `normal` keeps the form's geometry before any toggle, so restores can be
    // checked against it.
    void SetUp() override
    {
        FormBorder::SetUp();
        border->SetCanDragResize(true);
        border->SetEx_LeftPic(Solid(10, 40, LeftInk));
        maxButton = MakeButton(400);
        restoreButton = MakeButton(400);
        restoreButton->hide();
        minButton = MakeButton(370);
        normal = form->geometry();
    }

    Button* MakeButton(int x)
    {
        auto* b = new Button(form.get());
        b->setGeometry(x, 7, 24, 24);
        b->show();
        return b;
    }

    // Press and release at (5,5) inside the widget; the border acts on the release.
    static void Release(QWidget* w, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(w, button, {}, {5, 5});
        QTest::mouseRelease(w, button, {}, {5, 5});
    }

    // A double click in the header's move area, clear of the buttons.
    void DoubleClick() { QTest::mouseDClick(border, Qt::LeftButton, {}, {200, 20}); }

    // QPointer turns null when a button is deleted, which the destroyed-button tests rely on.
    QPointer<Button> maxButton, restoreButton, minButton;
    QRect normal;
};

// Setup: resizing on or off, and which of the maximise and restore buttons the border is given;
// then whether a double click should maximise, and whether it should restore a maximised form.
struct ToggleCase {
    const char* name;
    bool canDragResize, withMax, withRestore;
    bool maximises, restores;
};

class FormBorderToggle : public FormBorderButtons, public ::testing::WithParamInterface<ToggleCase> {};

// A double click maximises only with resizing on and a maximise button, and restores only with
// resizing on and a restore button; NoResizing does neither even with both buttons.
TEST_P(FormBorderToggle, DoubleClickMaximisesAndRestores)
{
    const ToggleCase c = GetParam();
    border->SetCanDragResize(c.canDragResize);
    if (c.withMax)
        border->SetMaxFormButton(maxButton);
    if (c.withRestore)
        border->SetRestoreFormButton(restoreButton);
    QSignalSpy maximised(border, &TFormBorder::OnFormMaximize);
    QSignalSpy restored(border, &TFormBorder::OnFormNormal);

    DoubleClick();
    EXPECT_EQ(form->isMaximized(), c.maximises);
    EXPECT_EQ(maximised.count(), c.maximises ? 1 : 0);
    if (c.maximises) {
        // Maximised, the form fills the screen's available area, the maximise button hides, and
        // the restore button shows if the border has one.
        EXPECT_EQ(form->geometry(), form->screen()->availableGeometry());
        EXPECT_TRUE(maxButton->isHidden());
        EXPECT_EQ(restoreButton->isVisible(), c.withRestore);
    }
    // If the double click did not maximise, the form is maximised by hand so the second half
    // always starts from a maximised form.
    if (!form->isMaximized())
        form->showMaximized();

    DoubleClick();
    EXPECT_EQ(form->isMaximized(), !c.restores);
    EXPECT_EQ(restored.count(), c.restores ? 1 : 0);
    if (c.restores) {
        // Restoring puts back the geometry from before the maximise and swaps the buttons back.
        EXPECT_EQ(form->geometry(), normal);
        EXPECT_TRUE(restoreButton->isHidden());
        if (c.withMax) {
            EXPECT_TRUE(maxButton->isVisible());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, FormBorderToggle,
                         ::testing::Values(ToggleCase{"BothButtons", true, true, true, true, true},
                                           ToggleCase{"NoMaxButton", true, false, true, false, true},
                                           ToggleCase{"NoRestoreButton", true, true, false, true, false},
                                           ToggleCase{"NoButtons", true, false, false, false, false},
                                           ToggleCase{"NoResizing", false, true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a maximise from outside the border, ToggleMaximize restores to where the form was moved,
// (30,20) from normal, not to the geometry saved at its own earlier maximise.
TEST_F(FormBorderButtons, RestoreAfterAMaximiseOfTheSystemKeepsItsGeometry)
{
    border->SetMaxFormButton(maxButton);
    border->SetRestoreFormButton(restoreButton);
    border->ToggleMaximize();
    border->ToggleMaximize();
    ASSERT_EQ(form->geometry(), normal);
    const QRect moved = normal.translated(30, 20);
    form->setGeometry(moved);
    // Maximised from outside, say from the task bar: no geometry of ours to go back to.
    form->showMaximized();
    border->ToggleMaximize();
    EXPECT_FALSE(form->isMaximized());
    EXPECT_EQ(form->geometry(), moved);
}

// ToggleMaximize on a minimised form neither maximises it nor emits OnFormMaximize.
TEST_F(FormBorderButtons, DoubleClickOnAMinimisedFormDoesNothing)
{
    border->SetMaxFormButton(maxButton);
    border->SetRestoreFormButton(restoreButton);
    form->showMinimized();
    QSignalSpy maximised(border, &TFormBorder::OnFormMaximize);
    border->ToggleMaximize();
    EXPECT_EQ(maximised.count(), 0);
    EXPECT_FALSE(form->isMaximized());
}

// A right release on the maximise button leaves the form alone, yet the button still counts it.
// Left releases maximise, restore and minimise, each emitting its signal once, and each button
// counts its own release too.
TEST_F(FormBorderButtons, ButtonsActOnLeftReleaseAndKeepTheirOwnClick)
{
    border->SetMaxFormButton(maxButton);
    border->SetRestoreFormButton(restoreButton);
    border->SetMinFormButtom(minButton);
    QSignalSpy maximised(border, &TFormBorder::OnFormMaximize);
    QSignalSpy restored(border, &TFormBorder::OnFormNormal);
    QSignalSpy minimised(border, &TFormBorder::OnFormMinimize);

    Release(maxButton, Qt::RightButton);
    EXPECT_FALSE(form->isMaximized());
    EXPECT_EQ(maxButton->releases, 1);

    Release(maxButton);
    EXPECT_TRUE(form->isMaximized());
    EXPECT_EQ(maximised.count(), 1);
    EXPECT_EQ(maxButton->releases, 2);
    // The restore button only shows once the form is maximised, and it must be visible to take the
    // next release.
    ASSERT_TRUE(restoreButton->isVisible());

    Release(restoreButton);
    EXPECT_FALSE(form->isMaximized());
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(restoreButton->releases, 1);

    Release(minButton);
    EXPECT_TRUE(form->isMinimized());
    EXPECT_EQ(minimised.count(), 1);
    EXPECT_EQ(minButton->releases, 1);
}

// Minimising does not depend on CanDragResize, unlike maximising and restoring.
TEST_F(FormBorderButtons, MinimiseButtonWorksWithoutResizing)
{
    border->SetCanDragResize(false);
    border->SetMinFormButtom(minButton);
    QSignalSpy minimised(border, &TFormBorder::OnFormMinimize);
    Release(minButton);
    EXPECT_TRUE(form->isMinimized());
    EXPECT_EQ(minimised.count(), 1);
}

// Setting a new minimise button lets the old one go: its release still reaches it but no longer
// minimises.
TEST_F(FormBorderButtons, ReplacedButtonIsLetGo)
{
    border->SetMinFormButtom(minButton);
    border->SetMinFormButtom(maxButton);
    QSignalSpy minimised(border, &TFormBorder::OnFormMinimize);
    Release(minButton);
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(minimised.count(), 0);
    EXPECT_EQ(minButton->releases, 1);
}

// maxButton holds both roles, and replacing it as the minimise button keeps it as the maximise
// button.
TEST_F(FormBorderButtons, ButtonInTwoRolesKeepsTheOtherWhenOneIsReplaced)
{
    border->SetMaxFormButton(maxButton);
    border->SetMinFormButtom(maxButton);
    border->SetMinFormButtom(minButton);
    QSignalSpy maximised(border, &TFormBorder::OnFormMaximize);
    Release(maxButton);
    EXPECT_EQ(maximised.count(), 1);
}

// The getters return null once a button is deleted.
TEST_F(FormBorderButtons, DestroyedButtonIsDropped)
{
    border->SetMinFormButtom(minButton);
    border->SetMaxFormButton(maxButton);
    delete minButton.data();
    EXPECT_EQ(border->MinFormButtom(), nullptr);
    delete maxButton.data();
    EXPECT_EQ(border->MaxFormButton(), nullptr);
    // A new widget, perhaps at the same address, is no button of the border.
    Button* other = MakeButton(370);
    QSignalSpy minimised(border, &TFormBorder::OnFormMinimize);
    Release(other);
    EXPECT_EQ(minimised.count(), 0);
    EXPECT_FALSE(form->isMinimized());
    // The toggle now lacks its maximise button.
    DoubleClick();
    EXPECT_FALSE(form->isMaximized());
}

// The OnFormMinimize handler deletes the button while its release is being handled; afterwards the
// pointer is null and the form is still minimised.
TEST_F(FormBorderButtons, ButtonFreedByTheEventHandlerGetsNoFurtherRelease)
{
    border->SetMinFormButtom(minButton);
    QObject::connect(border, &TFormBorder::OnFormMinimize, [this] { delete minButton.data(); });
    Release(minButton);
    EXPECT_TRUE(minButton.isNull());
    EXPECT_TRUE(form->isMinimized());
}

// Once the border is gone its buttons are plain widgets again: releases reach them and change
// nothing on the form.
TEST_F(FormBorderButtons, DestroyedBorderLetsItsButtonsGo)
{
    border->SetMaxFormButton(maxButton);
    border->SetMinFormButtom(minButton);
    delete border;
    // Reset so the fixture holds no pointer to the deleted border; the form still owns the buttons
    // and deletes them later.
    border = nullptr;
    Release(maxButton);
    Release(minButton);
    EXPECT_FALSE(form->isMaximized());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(maxButton->releases, 1);
    EXPECT_EQ(minButton->releases, 1);
}

} // namespace
