// The controls on a screen that scales by two, given pictures drawn at twice the size: each lays
// them out where it lays the small ones out at 1x, and shows their pixels as they are.
#include "Pictures.h"
#include "controls/SkinPicture.h"
#include "controls/TImage.h"
#include "controls/TImageButton.h"
#include "controls/TImageNote.h"
#include "controls/TImageProgress.h"
#include "controls/TImageRect.h"
#include "controls/TRdImageButton.h"

#include <QApplication>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Marks the pictures of a test control that are stretched along x: their colour does not change
// along x, so a stretch at either scale shows the same columns.
constexpr int AlongYOnly = 4;

// A picture of w x h logical pixels drawn for `scale`, each logical pixel a colour of its own:
// red names the picture (`mark`, a multiple of 8), green and blue say where the pixel lies. At 2x
// the four device pixels of a logical one differ in red's two low bits, which no picture scaled
// up from 1x can show. `alongX` false leaves x out of the colour, for pictures that are stretched
// along x; their device pixels then differ by row only.
QImage Coded(int w, int h, int scale, int mark, bool alongX = true)
{
    QImage image(w * scale, h * scale, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int sub = scale == 1 ? 0 : alongX ? (x % 2) + 2 * (y % 2) : 2 * (y % 2);
            image.setPixel(x, y, qRgb(mark + sub, alongX ? 8 * (x / scale) : AlongYOnly, 8 * (y / scale)));
        }
    image.setDevicePixelRatio(scale);
    return image;
}

// The device pixels the 2x picture of a control must show, from the control painted at 1x: the
// background as it is, a picture's pixel with its sub-pixel mark.
QRgb Expected(const QImage& at1x, int x, int y)
{
    const QRgb small = at1x.pixel(x / 2, y / 2);
    if ((small & 0xffffff) == 0)
        return small;
    const int sub = qGreen(small) == AlongYOnly ? 2 * (y % 2) : (x % 2) + 2 * (y % 2);
    return qRgb(qRed(small) + sub, qGreen(small), qBlue(small));
}

// Up to `limit` device pixels where the 2x shot differs from what the 1x shot says, as text.
std::string Differences(const QImage& at1x, const QImage& at2x, int limit = 5)
{
    std::ostringstream out;
    int count = 0;
    for (int y = 0; y < at2x.height(); ++y)
        for (int x = 0; x < at2x.width(); ++x) {
            const QRgb want = Expected(at1x, x, y);
            const QRgb got = at2x.pixel(x, y);
            if ((got & 0xffffff) == (want & 0xffffff))
                continue;
            if (++count <= limit)
                out << "(" << x << "," << y << ") " << std::hex << (got & 0xffffff) << " not " << (want & 0xffffff)
                    << std::dec << "; ";
        }
    if (count > limit)
        out << count << " in all";
    return out.str();
}

// A black form of the control's own size; black is no colour of any coded picture.
struct Form {
    explicit Form(QSize size)
    {
        form.setFixedSize(size);
        QPalette p = form.palette();
        p.setColor(QPalette::Window, Qt::black);
        form.setPalette(p);
        form.setAutoFillBackground(true);
    }
    // What the form shows at 1x, whatever the screen's scale.
    QImage At1x()
    {
        QImage image(form.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        form.render(&image);
        return image;
    }
    // What the screen shows of it, at the screen's scale.
    QImage Shown() { return form.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget form;
};

struct ControlCase {
    const char* name;
    QSize size;
    // Makes the control on the form with the pictures drawn for `scale`.
    std::function<void(QWidget& form, int scale)> make;
};

void PrintTo(const ControlCase& c, std::ostream* os)
{
    *os << c.name;
}

class HighDpiControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(HighDpiControl, LaysOutLikeOneXAndShowsTheLargePicturePixelForPixel)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    Form small(GetParam().size), large(GetParam().size);
    GetParam().make(small.form, 1);
    GetParam().make(large.form, 2);
    const QImage at1x = small.At1x();
    const QImage at2x = large.Shown();
    ASSERT_EQ(at2x.size(), GetParam().size * 2);
    // The 1x painting holds pictures at all, so the comparison has something to compare.
    int picture = 0;
    for (int y = 0; y < at1x.height(); ++y)
        for (int x = 0; x < at1x.width(); ++x)
            picture += (at1x.pixel(x, y) & 0xffffff) != 0;
    ASSERT_GT(picture, 0);
    EXPECT_EQ(Differences(at1x, at2x), "");
}

const ControlCase kControls[] = {
    {"Image",
     {24, 14},
     [](QWidget& form, int s) {
         auto* image = new TImage(&form);
         image->setGeometry(2, 1, 20, 12);
         image->SetPicture(Coded(20, 12, s, 32));
     }},
    {"ImageStretched",
     {40, 12},
     [](QWidget& form, int s) {
         auto* image = new TImage(&form);
         image->setGeometry(0, 0, 40, 12);
         image->SetStretch(true);
         image->SetPicture(Coded(8, 12, s, 64, false));
     }},
    {"ImageNote",
     {16, 16},
     [](QWidget& form, int s) {
         auto* note = new TImageNote(&form);
         note->setGeometry(3, 2, 10, 12);
         note->Items().Add().Picture = Coded(10, 12, s, 32);
         note->Items().Add().Picture = Coded(10, 12, s, 96);
         note->SetImageIndex(1);
     }},
    {"ImageRect",
     {60, 10},
     [](QWidget& form, int s) {
         auto* rect = new TImageRect(&form);
         rect->setGeometry(0, 0, 60, 10);
         rect->SetColor(Qt::black);
         TImageItem& middle = rect->AddItem();
         middle.Picture = Coded(4, 10, s, 32, false);
         middle.Align = alClient;
         middle.Stretch = true;
         for (TAlign side : {alLeft, alRight}) {
             TImageItem& end = rect->AddItem();
             end.Picture = Coded(7, 10, s, side == alLeft ? 64 : 96);
             end.Align = side;
             end.Width = PictureWidth(end.Picture);
         }
     }},
    // Tiled edges and centre keep every source pixel, so the margins show at both scales.
    {"NinePartFill",
     {70, 50},
     [](QWidget& form, int s) {
         auto* button = new TRdImageButton(&form);
         button->setGeometry(0, 0, 70, 50);
         button->SetImageNormal(Coded(30, 30, s, 128));
         button->ImageOption().SetStretchMode(sdmFill);
     }},
    {"RdImageButtonAutoSizeAndIcon",
     {40, 30},
     [](QWidget& form, int s) {
         auto* button = new TRdImageButton(&form);
         button->move(2, 3);
         button->SetAutoSize(true);
         button->SetImageNormal(Coded(30, 24, s, 32));
         button->SetIconVisible(true);
         button->SetIconAlign(taLeftJustify);
         button->SetIconOffset(3);
         button->SetDnNormalIcon(Coded(10, 8, s, 160));
     }},
    {"ImageButtonIconsAndCheckBox",
     {100, 40},
     [](QWidget& form, int s) {
         auto* button = new TImageButton(&form);
         button->setGeometry(0, 0, 100, 40);
         button->SetImageNormal(Coded(16, 40, s, 32, false));
         button->SetIconVisible(true);
         button->SetIconAlign(taRightJustify);
         button->SetIconOffset(4);
         button->SetUpNormalIcon(Coded(12, 10, s, 64));
         button->SetButtonCaptionALignment(taLeftJustify);
         button->SetTextOffset(30);
         button->SetCaptionIconVisible(true);
         button->SetCaptionIcon(Coded(8, 8, s, 96));
         button->SetProImage(Coded(10, 6, s, 128));
         button->SetShowCheckBox(true);
         button->SetCheckBoxOffset(1);
         button->SetCheckBoxNormalImage(Coded(9, 9, s, 160));
     }},
    {"ImageButtonRiskRate",
     {120, 40},
     [](QWidget& form, int s) {
         auto* button = new TImageButton(&form);
         button->setGeometry(0, 0, 120, 40);
         button->SetRiskRateVisible(true);
         button->SetRiskRateBg(Coded(30, 6, s, 64));
         button->SetRiskRateImage(Coded(20, 4, s, 96));
         button->SetRiskRateArrow(Coded(6, 5, s, 192));
         button->SetRiskRateOffset(10);
         button->SetRiskRateMid(QString());
         button->SetRiskRate(2);
     }},
    {"ImageProgress",
     {100, 16},
     [](QWidget& form, int s) {
         auto* bar = new TImageProgress(&form);
         bar->setGeometry(0, 0, 100, 16);
         bar->SetColor(Qt::black);
         auto add = [&](QImage picture, TAlign align, bool stretch) {
             TImageItem& item = bar->AddItem();
             item.Picture = std::move(picture);
             item.Align = align;
             item.Stretch = stretch;
             item.Height = 16;
             item.Width = PictureWidth(item.Picture);
         };
         add(Coded(4, 16, s, 32, false), alClient, true);
         add(Coded(3, 16, s, 64), alLeft, false);
         add(Coded(4, 16, s, 96), alRight, false);
         add(Coded(4, 16, s, 128, false), alNone, true);
         add(Coded(3, 16, s, 160), alLeft, false);
         add(Coded(4, 16, s, 192), alNone, false);
         bar->SetMax(100);
         bar->SetPosition(57);
     }},
};

INSTANTIATE_TEST_SUITE_P(Skin, HighDpiControl, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

// The check above tells a sharp picture from one scaled up: the small picture on the same
// screen fails it.
TEST(SkinScaleCheck, TellsASmallPictureScaledUpFromTheLargeOne)
{
    Form small({20, 12}), blown({20, 12});
    for (Form* form : {&small, &blown}) {
        auto* image = new TImage(&form->form);
        image->setGeometry(0, 0, 20, 12);
        image->SetPicture(Coded(20, 12, 1, 32));
    }
    EXPECT_NE(Differences(small.At1x(), blown.Shown()), "");
}

// A disabled button's grey icon stays a picture of the same logical size.
TEST(SkinScaleCheck, GreyIconKeepsTheRatio)
{
    const QImage grey = TRdImageButton::GreyIcon(Coded(10, 8, 2, 32));
    EXPECT_EQ(grey.devicePixelRatio(), 2.0);
    EXPECT_EQ(PictureSize(grey), QSize(10, 8));
}

struct LoadCase {
    const char* name;
    qreal ratio;
    QStringList files; // in the folder, drawn at the scale their name says
    int pixels;        // width of the picture loaded, 0 for none
    qreal loadedRatio;
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class SkinPictureLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SkinPictureLoad, TakesTheDrawingForTheScreensRatio)
{
    const LoadCase c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString& file : c.files) {
        const int scale = file.contains(QLatin1Char('@')) ? file.section(QLatin1Char('@'), 1).left(1).toInt() : 1;
        ASSERT_TRUE(Coded(3, 2, scale, 32).save(folder.filePath(file)));
    }
    const QImage loaded = LoadSkinPicture(folder.filePath(QStringLiteral("face")), c.ratio);
    if (c.pixels == 0) {
        EXPECT_TRUE(loaded.isNull());
        return;
    }
    EXPECT_EQ(loaded.width(), c.pixels);
    EXPECT_EQ(loaded.devicePixelRatio(), c.loadedRatio);
    // Whatever was loaded, the controls see the same logical size.
    EXPECT_EQ(PictureSize(loaded), QSize(3, 2));
}

const QStringList kOneAndTwo = {QStringLiteral("face.png"), QStringLiteral("face@2x.png")};
const QStringList kOneTwoAndThree
    = {QStringLiteral("face.png"), QStringLiteral("face@2x.png"), QStringLiteral("face@3x.png")};

const LoadCase kLoads[] = {
    {"OneX", 1.0, kOneAndTwo, 3, 1.0},
    {"OneAndAQuarter", 1.25, kOneAndTwo, 6, 2.0},
    {"TwoX", 2.0, kOneAndTwo, 6, 2.0},
    {"ThreeXWithoutItsOwn", 3.0, kOneAndTwo, 6, 2.0},
    {"TwoAndAHalf", 2.5, kOneTwoAndThree, 9, 3.0},
    {"OneAndAHalfTakesTwo", 1.5, kOneTwoAndThree, 6, 2.0},
    {"TwoXWithoutALargeDrawing", 2.0, {QStringLiteral("face.png")}, 3, 1.0},
    {"NoFileAtAll", 2.0, {}, 0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Skin, SkinPictureLoad, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
