/*
 * Tests a button that paints its face from images in nine parts, carries a separate icon near its
 * right end and can show a check box. The first suites check the static grey conversion, the face
 * margins taken from an image's size, and TDesignRect's copying and change notice on their own.
 * The RdButton fixture builds on ButtonFixture and gives an 80 x 20 button a red normal face, a
 * green down face and a blue icon, so each test can tell which face is drawn from one pixel's
 * colour. Real mouse events then show which of icon, check box or face a press reaches, and which
 * signals each one fires.
 */
#include "ButtonFixture.h"
#include "controls/TRdImageButton.h"

#include <QSignalSpy>

namespace {

// One colour and the single grey level expected for each of its three channels after conversion.
struct GreyCase {
    QRgb colour;
    int grey;
};

class RdGrey : public ::testing::TestWithParam<GreyCase> {};

TEST_P(RdGrey, WeightsBlueGreenAndRed)
{
    const GreyCase c = GetParam();
    // Pixel 0 is opaque and pixel 1 has the same colour at alpha 0x40, so the colour and the alpha
    // can be checked apart.
    QImage icon(2, 1, QImage::Format_ARGB32);
    icon.setPixel(0, 0, c.colour);
    icon.setPixel(1, 0, qRgba(qRed(c.colour), qGreen(c.colour), qBlue(c.colour), 0x40));
    const QImage grey = TRdImageButton::GreyIcon(icon);
    EXPECT_EQ(grey.pixel(0, 0), qRgba(c.grey, c.grey, c.grey, 0xff));
    // The alpha channel is kept.
    EXPECT_EQ(qAlpha(grey.pixel(1, 0)), 0x40);
}

// Pure red, green and blue give 76, 150 and 27, so green weighs most and blue least; white and
// black must stay at 255 and 0.
INSTANTIATE_TEST_SUITE_P(Colours, RdGrey,
                         ::testing::Values(GreyCase{qRgb(255, 0, 0), 76}, GreyCase{qRgb(0, 255, 0), 150},
                                           GreyCase{qRgb(0, 0, 255), 27}, GreyCase{qRgb(255, 255, 255), 255},
                                           GreyCase{qRgb(0, 0, 0), 0}));

// Image size of the normal face and the margin expected on every side.
struct MarginCase {
    int w, h;
    int margin; // expected for all four
};

class RdMargins : public ::testing::TestWithParam<MarginCase> {};

// Setting the normal face fills empty margins from its size: 30 x 30 gives 10, and 15 x 15 gives
// 5. A 14 x 14 image and a non-square 60 x 30 image leave all margins at 0.
TEST_P(RdMargins, SquareFaceOfFifteenOrMoreGetsThirds)
{
    const MarginCase c = GetParam();
    TRdImageButton button;
    button.SetImageNormal(Solid(c.w, c.h, Qt::red));
    const TDesignRect& o = button.ImageOption();
    EXPECT_EQ(o.Left(), c.margin);
    EXPECT_EQ(o.Top(), c.margin);
    EXPECT_EQ(o.Right(), c.margin);
    EXPECT_EQ(o.Bottom(), c.margin);
}

INSTANTIATE_TEST_SUITE_P(Faces, RdMargins,
                         ::testing::Values(MarginCase{30, 30, 10}, MarginCase{15, 15, 5}, MarginCase{14, 14, 0},
                                           MarginCase{60, 30, 0}));

TEST(RdImageOption, MarginsSetByHandAreKeptAndResetTakesThirds)
{
    TRdImageButton button;
    // A margin set by hand makes the option non-empty, so the next face does not overwrite it; Top
    // stays 0 instead of becoming 10.
    button.ImageOption().SetLeft(2);
    button.SetImageNormal(Solid(30, 30, Qt::red));
    EXPECT_EQ(button.ImageOption().Left(), 2);
    EXPECT_EQ(button.ImageOption().Top(), 0);

    button.SetImageNormal(Solid(60, 33, Qt::red));
    // Marking the option as not empty takes thirds of the current 60 x 33 face: 60 / 3 = 20 across
    // and 33 / 3 = 11 down. Reset then reports false.
    button.ImageOption().SetEmpty(false);
    EXPECT_EQ(button.ImageOption().Left(), 20);
    EXPECT_EQ(button.ImageOption().Right(), 20);
    EXPECT_EQ(button.ImageOption().Top(), 11);
    EXPECT_EQ(button.ImageOption().Bottom(), 11);
    EXPECT_FALSE(button.ImageOption().Reset());

    button.ImageOption().SetEmpty(true);
    EXPECT_TRUE(button.ImageOption().Empty());
}

TEST(RdImageOption, AssignCopiesMarginsButNotTheMode)
{
    // OnChange counts notices, so the test can see when Assign reports a difference and when it
    // stays quiet.
    TDesignRect a, b;
    int changes = 0;
    a.OnChange = [&] { ++changes; };
    b.SetMargins(1, 2, -1000, -1000);
    b.SetStretchMode(sdmFill);
    // Assign copies the margins and fires OnChange once, but it leaves a's stretch mode at its
    // default.
    a.Assign(&b);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(a.Bottom(), 2);
    EXPECT_EQ(a.Right(), 1);
    EXPECT_EQ(a.StretchMode(), sdmDefault);
    a.Assign(&b);
    EXPECT_EQ(changes, 1); // nothing differs, nothing told
    a.SetMargin(7, 3);
    EXPECT_EQ(changes, 2);
    // Assigning from null clears the margins back to empty.
    a.Assign(nullptr);
    EXPECT_TRUE(a.Empty());
}

// Face colours the fixture installs; FaceColour() is compared against them to tell the normal face
// from the down face.
const QColor Normal(255, 0, 0), Down(0, 255, 0);

class RdButton : public ButtonFixture<TRdImageButton> {
protected:
    void SetUp() override
    {
        ButtonFixture::SetUp();
        // At 80 x 20, a 10 x 10 icon lies fully inside the button, with room left on its left for
        // the caption and the check box.
        button->setGeometry(20, 20, 80, 20);
        button->SetImageNormal(Solid(8, 8, Normal));
        button->SetImageDown(Solid(8, 8, Down));
        // A 10 x 10 icon at the right end: 60..69 across, 5..14 down.
        button->SetDnNormalIcon(Solid(10, 10, Qt::blue));
    }
    // Inside the icon's 60..69 x 5..14 square.
    const QPoint onIcon{64, 10};
    // Left of the icon, over the caption area.
    const QPoint onCaption{35, 10};
};

// With no disabled icon set, a disabled button paints a grey copy of the normal icon. Red becomes
// 76, 76, 76, the same value the RdGrey red case expects. A disabled icon set later takes
// precedence over the copy.
TEST_F(RdButton, DisabledButtonShowsGreyCopyOfItsIcon)
{
    button->SetDnNormalIcon(Solid(10, 10, Qt::red));
    EXPECT_EQ(At(Shot(*button), 64, 10), QColor(Qt::red));
    button->setEnabled(false);
    EXPECT_EQ(At(Shot(*button), 64, 10), QColor(76, 76, 76));
    button->SetDnDisableIcon(Solid(10, 10, Qt::yellow));
    EXPECT_EQ(At(Shot(*button), 64, 10), QColor(Qt::yellow));
}

// A press on the icon sets only the icon state and leaves the face normal. IconOnClick fires on
// release, even once the pointer has left the button, and OnClick never fires.
TEST_F(RdButton, PressOnIconFiresIconOnClickOnReleaseWithoutPressingTheFace)
{
    QSignalSpy iconClicks(button, &TRdImageButton::IconOnClick);
    QSignalSpy clicks(button, &TRdImageButton::OnClick);
    QTest::mouseMove(button, onIcon);
    EXPECT_EQ(button->IconState(), TRdImageButton::isHover);
    QTest::mousePress(button, Qt::LeftButton, {}, onIcon);
    EXPECT_EQ(button->State(), TRdImageButton::bsNormal);
    EXPECT_EQ(button->IconState(), TRdImageButton::isDown);
    EXPECT_EQ(FaceColour(), Normal);
    QTest::mouseMove(button, outside);
    EXPECT_EQ(iconClicks.count(), 0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, outside);
    EXPECT_EQ(iconClicks.count(), 1);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(button->IconState(), TRdImageButton::isNormal);
}

// A press away from the icon switches to the green down face, and release gives a normal OnClick.
TEST_F(RdButton, PressElsewherePressesTheFace)
{
    QSignalSpy iconClicks(button, &TRdImageButton::IconOnClick);
    QSignalSpy clicks(button, &TRdImageButton::OnClick);
    QTest::mouseMove(button, onCaption);
    QTest::mousePress(button, Qt::LeftButton, {}, onCaption);
    EXPECT_EQ(FaceColour(), Down);
    QTest::mouseRelease(button, Qt::LeftButton, {}, onCaption);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(iconClicks.count(), 0);
}

// Where the press lands and the counts of check-box clicks, OnMouseDown and OnClick expected after
// it, plus the checked state.
struct RdCheckCase {
    const char* name;
    QPoint press;
    bool checkedAfter;
    int boxClicks, downs, clicks;
};

// Takes the RdButton fixture and adds parameters, so each case starts from the same 80 x 20 button
// with its icon.
class RdCheckBox : public RdButton, public ::testing::WithParamInterface<RdCheckCase> {};

TEST_P(RdCheckBox, BoxTogglesAloneCaptionTogglesAndClicksIconLeavesIt)
{
    const RdCheckCase c = GetParam();
    button->SetShowCheckBox(true);
    button->SetCheckBoxNormalImage(Solid(10, 10, Qt::black));
    QSignalSpy boxClicks(button, &TRdImageButton::CheckBoxOnClick);
    QSignalSpy downs(button, &TRdImageButton::OnMouseDown);
    QSignalSpy clicks(button, &TRdImageButton::OnClick);
    QTest::mouseClick(button, Qt::LeftButton, {}, c.press);
    EXPECT_EQ(button->Checked(), c.checkedAfter);
    EXPECT_EQ(boxClicks.count(), c.boxClicks);
    EXPECT_EQ(downs.count(), c.downs);
    EXPECT_EQ(clicks.count(), c.clicks);
}

// At {12, 10} the press lands on the box: it toggles and fires only CheckBoxOnClick. On the
// caption it toggles and also fires the down and click signals. On the icon it fires OnMouseDown
// only and leaves the box unchanged.
INSTANTIATE_TEST_SUITE_P(Presses, RdCheckBox,
                         ::testing::Values(RdCheckCase{"Box", {12, 10}, true, 1, 0, 0},
                                           RdCheckCase{"Caption", {35, 10}, true, 1, 1, 1},
                                           RdCheckCase{"Icon", {64, 10}, false, 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A wider button with an 18-pixel bold caption gives enough caption pixels to find by colour.
// Removing the icon keeps its blue from being mistaken for the blue caption text.
TEST_F(RdButton, HoverColourTintsTheCaption)
{
    button->setGeometry(10, 10, 150, 40);
    button->SetImageNormal(Solid(8, 8, Qt::white));
    QFont f = button->font();
    f.setPixelSize(18);
    f.setBold(true);
    button->setFont(f);
    QPalette p = button->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    button->setPalette(p);
    button->SetFontHoverColor(Qt::magenta);
    button->SetDnNormalIcon(QImage());
    button->SetCaption(QStringLiteral("HIH"));
    EXPECT_TRUE(HasColour(Shot(*button), Qt::blue));
    // Any point inside the button makes it hovered; once hovered, no pixel of the palette blue may
    // remain, so the whole caption takes the hover colour.
    QTest::mouseMove(button, QPoint(5, 5));
    EXPECT_TRUE(HasColour(Shot(*button), Qt::magenta));
    EXPECT_FALSE(HasColour(Shot(*button), Qt::blue));
}

// From RdMargins, a 30 x 30 face gets margins of 10, so the corners stay 10 x 10 and only the
// middle stretches. Across, the white spans 10..69 (80 - 10 - 1); down, it spans 10..29, so row 30
// is the black bottom edge again.
TEST_F(RdButton, FacesAreDrawnInNineParts)
{
    // A 30 x 30 face with a black frame 10 pixels wide and a white centre keeps its frame
    // 10 pixels wide on a 80 x 40 button.
    QImage face = Solid(30, 30, Qt::black);
    QPainter(&face).fillRect(10, 10, 10, 10, Qt::white);
    button->setGeometry(10, 10, 80, 40);
    button->SetDnNormalIcon(QImage());
    button->SetImageNormal(face);
    const QImage shot = Shot(*button);
    EXPECT_EQ(At(shot, 9, 20), QColor(Qt::black));
    EXPECT_EQ(At(shot, 10, 20), QColor(Qt::white));
    EXPECT_EQ(At(shot, 69, 29), QColor(Qt::white));
    EXPECT_EQ(At(shot, 70, 29), QColor(Qt::black));
    EXPECT_EQ(At(shot, 40, 30), QColor(Qt::black));
}

} // namespace
