// The window on a screen that scales by two: its pictures are the drawings made at twice the
// size, painted pixel for pixel, not the small ones blown up.
#include "frontend/window/TDownloaderWindow.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct PictureCase {
    const char* name;     // in the skin
    QRect logical;        // where the window shows it, in its own pixels
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class HighDpiPicture : public ::testing::TestWithParam<PictureCase> {};

// Every opaque pixel of the large drawing is on the screen as it is; a picture scaled up from
// the small one would differ along every edge.
TEST_P(HighDpiPicture, IsTheLargeDrawingPixelForPixel)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    TDownloaderWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shown = window.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(944, 440));

    const QImage sharp = QImage(QStringLiteral(":/skin/") + QLatin1String(GetParam().name) + QStringLiteral("@2x.png"))
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(sharp.isNull());
    const QRect device(GetParam().logical.topLeft() * 2, sharp.size());
    int opaque = 0, same = 0;
    for (int y = 0; y < sharp.height(); ++y)
        for (int x = 0; x < sharp.width(); ++x) {
            const QRgb want = sharp.pixel(x, y);
            if (qAlpha(want) != 255)
                continue;
            ++opaque;
            same += (shown.pixel(device.x() + x, device.y() + y) & 0xffffff) == (want & 0xffffff);
        }
    ASSERT_GT(opaque, 0);
    EXPECT_EQ(same, opaque) << GetParam().name;
}

const PictureCase kPictures[] = {
    {"emblem", {8, 5, 32, 32}},
    {"min_left_2", {320, 175, 10, 38}},
    {"min_right_2", {438, 175, 10, 38}},
    {"title_right", {462, 0, 10, 40}},
};

INSTANTIATE_TEST_SUITE_P(Skin, HighDpiPicture, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    // The scale is read when the application object is made.
    qputenv("QT_SCALE_FACTOR", "2");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
