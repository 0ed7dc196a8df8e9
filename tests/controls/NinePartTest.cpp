#include "Pictures.h"
#include "controls/NinePart.h"

#include <gtest/gtest.h>

namespace {

// A 30 x 30 face whose every pixel tells where it came from: green = 8 x, blue = 8 y.
QImage CodedFace()
{
    QImage face(30, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            face.setPixel(x, y, qRgb(0, 8 * x, 8 * y));
    return face;
}

QPoint SourceOf(const QImage& drawn, int x, int y)
{
    const QRgb p = drawn.pixel(x, y);
    return QPoint(qGreen(p) / 8, qBlue(p) / 8);
}

QImage Draw(int w, int h, const TDesignRect& design, const QImage& face = CodedFace())
{
    QImage target(w, h, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    DrawNinePart(painter, face, target.rect(), design);
    return target;
}

TDesignRect Margins(int m, TSuperStretchMode mode)
{
    TDesignRect design;
    design.SetMargins(m, m, m, m);
    design.SetStretchMode(mode);
    return design;
}

struct NineCase {
    TSuperStretchMode mode;
    int width;
};

std::string CaseName(const ::testing::TestParamInfo<NineCase>& info)
{
    static const char* const modes[] = {"Default", "Stretch", "Fill"};
    return std::string(modes[info.param.mode]) + std::to_string(info.param.width);
}

class NinePart : public ::testing::TestWithParam<NineCase> {};

TEST_P(NinePart, CornersKeepTheirSizeAndTheRestFills)
{
    const NineCase c = GetParam();
    const QImage drawn = Draw(c.width, 30, Margins(10, c.mode));
    const int middle = c.width - 20;
    for (int y = 0; y < 30; ++y) {
        // Rows are never stretched here: the destination is as high as the face.
        for (int x = 0; x < c.width; ++x) {
            const QPoint s = SourceOf(drawn, x, y);
            ASSERT_EQ(s.y(), y) << x << "," << y;
            if (x < 10) {
                ASSERT_EQ(s.x(), x) << "left column " << x << "," << y;
            } else if (x >= c.width - 10) {
                ASSERT_EQ(s.x(), x - (c.width - 30)) << "right column " << x << "," << y;
            } else if (c.mode == sdmFill) {
                // Whole 10-pixel tiles from the left; the last one is cut.
                ASSERT_EQ(s.x(), 10 + (x - 10) % 10) << x << "," << y;
            } else {
                // Stretched: the middle ten source columns spread evenly over the space.
                const int expected = 10 + (x - 10) * 10 / middle;
                ASSERT_LE(std::abs(s.x() - expected), 1) << x << "," << y;
            }
        }
    }
    if (c.mode != sdmFill) {
        EXPECT_EQ(SourceOf(drawn, 10, 0).x(), 10);
        EXPECT_EQ(SourceOf(drawn, c.width - 11, 0).x(), 19);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, NinePart,
                         ::testing::Values(NineCase{sdmStretch, 100}, NineCase{sdmDefault, 100},
                                           NineCase{sdmFill, 100}, NineCase{sdmFill, 95},
                                           NineCase{sdmStretch, 95}),
                         CaseName);

TEST(NinePartDrawing, DefaultModeDrawsAsStretch)
{
    EXPECT_EQ(Draw(95, 47, Margins(10, sdmDefault)), Draw(95, 47, Margins(10, sdmStretch)));
    EXPECT_NE(Draw(95, 47, Margins(10, sdmFill)), Draw(95, 47, Margins(10, sdmStretch)));
}

TEST(NinePartDrawing, NoMarginsStretchTheWholePicture)
{
    const QImage drawn = Draw(100, 60, Margins(0, sdmStretch));
    EXPECT_EQ(SourceOf(drawn, 0, 0), QPoint(0, 0));
    EXPECT_EQ(SourceOf(drawn, 99, 59), QPoint(29, 29));
    EXPECT_EQ(SourceOf(drawn, 50, 30), QPoint(15, 15));
    // In fill mode the single piece is tiled instead.
    EXPECT_EQ(SourceOf(Draw(100, 60, Margins(0, sdmFill)), 50, 30), QPoint(20, 0));
}

TEST(NinePartDrawing, TallFaceFillsDownwardsToo)
{
    const QImage drawn = Draw(30, 55, Margins(10, sdmFill));
    for (int y = 10; y < 45; ++y)
        ASSERT_EQ(SourceOf(drawn, 5, y).y(), 10 + (y - 10) % 10) << y;
    EXPECT_EQ(SourceOf(drawn, 5, 54).y(), 29);
}

TEST(NinePartDrawing, AlphaBlendsOverWhatIsBelow)
{
    const QImage drawn = Draw(20, 20, Margins(0, sdmStretch), Solid(4, 4, QColor(255, 0, 0, 128)));
    const QColor c = At(drawn, 10, 10);
    EXPECT_EQ(c.red(), 255);
    EXPECT_NEAR(c.green(), 127, 2);
    EXPECT_NEAR(c.blue(), 127, 2);
}

TEST(NinePartDrawing, EmptyPictureAndOversizedMarginsDrawNothingAmiss)
{
    EXPECT_EQ(Draw(40, 40, Margins(10, sdmFill), QImage()), Draw(40, 40, Margins(0, sdmFill), Solid(1, 1, Qt::white)));
    // Margins wider than the destination leave the pieces that do not fit out; the corners
    // that do fit are still copied as they are.
    const QImage drawn = Draw(15, 15, Margins(10, sdmFill));
    EXPECT_EQ(SourceOf(drawn, 0, 0), QPoint(0, 0));
    EXPECT_EQ(SourceOf(drawn, 14, 14), QPoint(29, 29));
}

} // namespace
