/*
 * Exercises TImageButton by driving it with synthetic Qt mouse events and checking its state, its
 * signals (counted with QSignalSpy) and the colours it draws. The ImageButton fixture gives the
 * normal, down and over faces solid images in distinct colours, so the sampled face colour shows
 * which face image is on screen. Parameterised suites walk the check-box hit area pixel by pixel
 * and compare a disabled button with and without its own disabled face. The caption fixture draws
 * blue text on a white face and sets a magenta disabled colour, so the presence of a colour tells
 * which text colour was used.
 */
#include "ButtonFixture.h"
#include "controls/TImageButton.h"

#include <QSignalSpy>

namespace {

// Each face gets a different colour, so one sampled pixel identifies the face image being drawn;
// Disabled is only installed by the tests that ask for it.
const QColor Normal(255, 0, 0), Down(0, 255, 0), Over(0, 0, 255), Disabled(128, 128, 128);

class ImageButton : public ButtonFixture<TImageButton> {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that the button exists before its faces are set.
        ButtonFixture::SetUp();
        button->SetImageNormal(Solid(8, 8, Normal));
        button->SetImageDown(Solid(8, 8, Down));
        button->SetImageOver(Solid(8, 8, Over));
    }
};

TEST_F(ImageButton, PressedFaceShowsOnlyWhileThePointerStaysOver)
{
    QSignalSpy clicks(button, &TImageButton::OnClick);
    QTest::mouseMove(button, inside);
    EXPECT_EQ(FaceColour(), Over);
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(button->State(), TImageButton::bsDown);
    EXPECT_EQ(FaceColour(), Down);

    // Dragging off while the button is held shows the normal face, not the hover one, and coming
    // back restores the pressed face.
    QTest::mouseMove(button, outside);
    EXPECT_EQ(FaceColour(), Normal);
    QTest::mouseMove(button, inside);
    EXPECT_EQ(FaceColour(), Down);
    QTest::mouseMove(button, outside);

    // Releasing away from the button cancels the press: no OnClick fires and the state drops back
    // to bsNormal.
    QTest::mouseRelease(button, Qt::LeftButton, {}, outside);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(button->State(), TImageButton::bsNormal);
    EXPECT_EQ(FaceColour(), Normal);
}

TEST_F(ImageButton, ReleaseOverTheButtonClicksOnce)
{
    QSignalSpy clicks(button, &TImageButton::OnClick);
    QSignalSpy enters(button, &TImageButton::OnMouseEnter);
    QSignalSpy exits(button, &TImageButton::OnMouseExit);
    QSignalSpy leaves(button, &TImageButton::OnMouseLeave);
    QTest::mouseMove(button, inside);
    // Press and release at the same inside point give exactly one OnClick, and because the pointer
    // is still over the button the face is Over rather than Normal.
    QTest::mouseClick(button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(button->State(), TImageButton::bsNormal);
    EXPECT_EQ(FaceColour(), Over);
    // This window point is expected to lie off the button, so each of OnMouseExit and OnMouseLeave
    // fires once, pairing with the single OnMouseEnter.
    QTest::mouseMove(window.get(), QPoint(150, 90));
    EXPECT_EQ(enters.count(), 1);
    EXPECT_EQ(exits.count(), 1);
    EXPECT_EQ(leaves.count(), 1);
    EXPECT_EQ(FaceColour(), Normal);
}

// press is where the click lands; the other fields are the expected Checked() value and the
// expected counts of CheckBoxOnClick, OnMouseDown and OnClick.
struct CheckBoxCase {
    const char* name;
    QPoint press;
    bool checkedAfter;
    int boxClicks, mouseDowns, clicks;
};

class ImageButtonCheckBox : public ImageButton, public ::testing::WithParamInterface<CheckBoxCase> {};

TEST_P(ImageButtonCheckBox, OnlyTheBoxAreaToggles)
{
    const CheckBoxCase c = GetParam();
    button->SetShowCheckBox(true);
    button->SetCheckBoxNormalImage(Solid(10, 10, Qt::black));
    button->SetCheckBoxCheckedImage(Solid(10, 10, Qt::yellow));
    QSignalSpy boxClicks(button, &TImageButton::CheckBoxOnClick);
    QSignalSpy downs(button, &TImageButton::OnMouseDown);
    QSignalSpy clicks(button, &TImageButton::OnClick);

    // A click inside the box only toggles it and emits CheckBoxOnClick; a click outside is an
    // ordinary click with OnMouseDown and OnClick and leaves the box alone.
    QTest::mouseClick(button, Qt::LeftButton, {}, c.press);
    EXPECT_EQ(button->Checked(), c.checkedAfter);
    EXPECT_EQ(boxClicks.count(), c.boxClicks);
    EXPECT_EQ(downs.count(), c.mouseDowns);
    EXPECT_EQ(clicks.count(), c.clicks);
    // The box is drawn at CheckBoxOffset, centred: 10..19 across, 5..14 down.
    EXPECT_EQ(At(Shot(*button), 12, 7), c.checkedAfter ? QColor(Qt::yellow) : QColor(Qt::black));
}

// The points probe the box's edges: (10,5) is its inclusive top-left corner, while (20,10),
// (15,15) and (9,10) lie one pixel right of, below and left of it.
INSTANTIATE_TEST_SUITE_P(Presses, ImageButtonCheckBox,
                         ::testing::Values(CheckBoxCase{"BoxTopLeft", {10, 5}, true, 1, 0, 0},
                                           CheckBoxCase{"BoxInside", {15, 10}, true, 1, 0, 0},
                                           CheckBoxCase{"RightOfBox", {20, 10}, false, 0, 1, 1},
                                           CheckBoxCase{"BelowBox", {15, 15}, false, 0, 1, 1},
                                           CheckBoxCase{"LeftOfBox", {9, 10}, false, 0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageButton, CheckBoxPressTogglesBackAndForth)
{
    button->SetShowCheckBox(true);
    button->SetCheckBoxNormalImage(Solid(10, 10, Qt::black));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(12, 10));
    // The second click is delayed by 500 ms; two box presses must leave the box unchecked again.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(12, 10), 500);
    EXPECT_FALSE(button->Checked());
}

struct DisabledCase {
    const char* name;
    bool withDisabledFace;
    // face is the colour expected while a disabled button is hovered.
    QColor face;
};

class ImageButtonDisabled : public ImageButton, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(ImageButtonDisabled, ShowsItsDisabledFaceAndNeverTheHoverOne)
{
    const DisabledCase c = GetParam();
    if (c.withDisabledFace)
        button->SetImageDisabled(Solid(8, 8, Disabled));
    button->setEnabled(false);
    EXPECT_EQ(button->State(), TImageButton::bsDisabled);
    // Hovering a disabled button must not switch to the Over face: it shows its own disabled image
    // or, without one, the normal face.
    QTest::mouseMove(button, inside);
    EXPECT_EQ(FaceColour(), c.face);
    // Enabling again returns the state to bsNormal.
    button->setEnabled(true);
    EXPECT_EQ(button->State(), TImageButton::bsNormal);
}

INSTANTIATE_TEST_SUITE_P(Faces, ImageButtonDisabled,
                         ::testing::Values(DisabledCase{"OwnFace", true, Disabled},
                                           DisabledCase{"NormalFace", false, Normal}),
                         [](const auto& info) { return std::string(info.param.name); });

// A caption the button draws in large bold letters on a white face.
class ImageButtonCaption : public ImageButton {
protected:
    // The white face and the cleared over image keep the background uniform, and the 18-pixel bold
    // font gives the glyphs enough pixels to find; neither blue nor magenta occurs in the face.
    void SetUp() override
    {
        ImageButton::SetUp();
        button->SetImageNormal(Solid(8, 8, Qt::white));
        button->SetImageOver(QImage());
        button->setGeometry(10, 10, 120, 60);
        QFont f = button->font();
        f.setPixelSize(18);
        f.setBold(true);
        button->setFont(f);
        QPalette p = button->palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        button->setPalette(p);
        button->SetDisabledFontColor(Qt::magenta);
    }
};

TEST_F(ImageButtonCaption, DisabledCaptionTakesDisabledFontColor)
{
    button->SetCaption(QStringLiteral("HIH"));
    QImage shot = Shot(*button);
    EXPECT_TRUE(HasColour(shot, Qt::blue));
    EXPECT_FALSE(HasColour(shot, Qt::magenta));
    // Once disabled, the caption switches from the palette's WindowText colour to the disabled
    // font colour, so blue must vanish completely.
    button->setEnabled(false);
    shot = Shot(*button);
    EXPECT_TRUE(HasColour(shot, Qt::magenta));
    EXPECT_FALSE(HasColour(shot, Qt::blue));
}

TEST_F(ImageButtonCaption, CaptionTooWideWrapsFromTheTop)
{
    button->SetCaption(QStringLiteral("HI"));
    const int centred = FirstRowWith(Shot(*button), Qt::blue);
    button->SetCaption(QStringLiteral("HIH HIH HIH HIH"));
    const int wrapped = FirstRowWith(Shot(*button), Qt::blue);
    // FirstRowWith can return a negative row, which would make the following comparisons pass
    // trivially, hence the asserts first.
    ASSERT_GE(centred, 0);
    ASSERT_GE(wrapped, 0);
    const int lineHeight = QFontMetrics(button->font()).height();
    // A short caption is centred in the 60-pixel height, so its first blue row lies less than one
    // line above the middle; the wrapped caption starts within half a line of the top.
    EXPECT_GT(centred, 60 / 2 - lineHeight);
    EXPECT_LT(wrapped, lineHeight / 2);
}

TEST_F(ImageButton, RiskRateIsClampedToItsMaximumAndPointsToTheGaugeEnd)
{
    button->setGeometry(10, 10, 150, 40);
    button->SetImageNormal(Solid(8, 8, Qt::white));
    button->SetImageOver(QImage());
    // With no maximum set, 9 comes back as 5; lowering the maximum to 3 afterwards leaves the
    // stored 5 as it is.
    button->SetRiskRate(9);
    EXPECT_EQ(button->RiskRate(), 5);
    button->SetRiskRateMax(3);
    EXPECT_EQ(button->RiskRate(), 5); // a new maximum does not clamp again

    button->SetRiskRateMax(5);
    button->SetRiskRateBg(Solid(60, 10, Qt::gray));
    button->SetRiskRateImage(Solid(20, 10, Qt::black));
    button->SetRiskRateArrow(Solid(4, 4, Qt::red));
    button->SetRiskRateOffset(30);
    button->SetRiskRateVisible(true);
    // At the maximum rate the arrow offset is expected to be 50 within the 60-pixel background.
    EXPECT_EQ(button->RiskRateArrowOffset(), 60 - 10);
    const QImage shot = Shot(*button);
    // The gauge spans 60..119 across and 15..24 down; the arrow sits on it, centred on 60 + 50.
    EXPECT_EQ(At(shot, 61, 20), QColor(Qt::gray));
    // The 4-pixel arrow centred on x = 110 covers 108..111, so 109 is red while 105 still shows
    // the white face.
    EXPECT_EQ(At(shot, 109, 13), QColor(Qt::red));
    EXPECT_EQ(At(shot, 105, 13), QColor(Qt::white));
}

TEST_F(ImageButton, EmptyNormalFaceDrawsNothing)
{
    button->SetImageNormal(QImage());
    button->SetImageOver(QImage());
    // With neither a normal nor an over image, no face is painted and the sampled colour is
    // expected to be white.
    EXPECT_EQ(FaceColour(), QColor(Qt::white));
}

} // namespace
