// The window on a screen that scales by two: its pictures are the drawings made at twice the
// size, painted pixel for pixel, not the small ones blown up.
#include "controls/TCCTrayIcon.h"
#include "frontend/window/TDownloaderWindow.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct PictureCase {
    const char* name; // in the skin
    QRect place;      // where the window draws it, in its own pixels; stretched when larger
    QRect checked;    // the part of `place` that nothing else covers
    // The picture below a translucent one, stretched along x, and its row where `place` begins;
    // without it only the opaque pixels are compared.
    const char* under = nullptr;
    int underRow = 0;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

QImage Sharp(const char* name)
{
    QImage image(QStringLiteral(":/skin/") + QLatin1String(name) + QStringLiteral("@2x.png"));
    image.setDevicePixelRatio(1.0);
    return image;
}

class HighDpiPicture : public ::testing::TestWithParam<PictureCase> {};

// The large drawing is on the screen as it is, pixel for pixel (stretched where the window
// stretches it); a picture scaled up from the small one would differ along every edge.
TEST_P(HighDpiPicture, IsTheLargeDrawingPixelForPixel)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    TDownloaderWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shown = window.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(944, 440));

    const PictureCase& c = GetParam();
    const QImage sharp = Sharp(c.name);
    ASSERT_FALSE(sharp.isNull());
    // What the place should show, in device pixels.
    QImage want(c.place.size() * 2, QImage::Format_ARGB32_Premultiplied);
    want.fill(Qt::transparent);
    {
        QPainter painter(&want);
        if (c.under)
            painter.drawImage(want.rect(), Sharp(c.under), QRect(0, c.underRow * 2, 1, want.height()));
        painter.drawImage(want.rect(), sharp);
    }
    const QRect checked(c.checked.topLeft() * 2, c.checked.size() * 2);
    const QPoint origin = c.place.topLeft() * 2;
    int opaque = 0, same = 0;
    for (int y = checked.top(); y <= checked.bottom(); ++y)
        for (int x = checked.left(); x <= checked.right(); ++x) {
            const QRgb expected = want.pixel(x - origin.x(), y - origin.y());
            if (qAlpha(expected) != 255)
                continue;
            ++opaque;
            same += (shown.pixel(x, y) & 0xffffff) == (expected & 0xffffff);
        }
    ASSERT_GT(opaque, 0);
    EXPECT_EQ(same, opaque) << c.name;
}

// Every picture of the window, one place each; texts and the emblem lie outside the checked parts.
const PictureCase kPictures[] = {
    {"emblem", {8, 5, 32, 32}, {8, 5, 32, 32}},
    {"title_left", {0, 0, 10, 40}, {0, 0, 8, 40}},
    {"title_middle", {10, 0, 452, 40}, {250, 0, 150, 40}},
    {"title_right", {462, 0, 10, 40}, {463, 0, 9, 40}},
    {"close_normal", {439, 7, 24, 24}, {439, 7, 23, 24}, "title_middle", 7},
    {"button_bar", {0, 162, 472, 52}, {120, 162, 180, 52}},
    {"min_left_2", {320, 175, 10, 38}, {320, 175, 10, 38}},
    {"min_middle_2", {330, 175, 108, 38}, {330, 175, 108, 6}},
    {"min_middle_2", {330, 175, 108, 38}, {330, 200, 108, 13}},
    {"min_right_2", {438, 175, 10, 38}, {438, 175, 10, 38}},
    {"bottom_left", {0, 214, 10, 6}, {0, 214, 10, 6}},
    {"bottom_middle", {0, 214, 472, 6}, {20, 214, 430, 6}},
    {"bottom_right", {462, 214, 10, 6}, {462, 214, 10, 6}},
};

INSTANTIATE_TEST_SUITE_P(Skin, HighDpiPicture, ::testing::ValuesIn(kPictures), [](const auto& info) {
    return std::string(info.param.name) + "_at_" + std::to_string(info.param.checked.y());
});

// The tray icon at the sizes notification areas ask for: the drawing made for that size at
// twice its pixels, not the next size up or a small one blown up.
class HighDpiTray : public ::testing::TestWithParam<int> {};

TEST_P(HighDpiTray, IconIsTheLargeDrawingOfItsSize)
{
    const int size = GetParam();
    TDownloaderWindow window;
    ASSERT_NE(window.Tray(), nullptr);
    const QPixmap shown = window.Tray()->Icon().pixmap(QSize(size, size));
    EXPECT_EQ(shown.devicePixelRatio(), 2.0);
    // Compared premultiplied, the form a pixmap keeps its pixels in. Taken back to plain ARGB,
    // the edge pixels that are partly transparent come out as the processor's code for that
    // conversion rounds them (Qt picks it by the processor's features), which need not be the
    // rounding the drawing was saved with.
    const QImage sharp = QImage(QStringLiteral(":/skin/tray_%1@2x.png").arg(size))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(sharp.isNull());
    const QImage got = shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(got.size(), sharp.size()) << size;
    int differ = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            differ += got.pixel(x, y) != sharp.pixel(x, y);
    EXPECT_EQ(differ, 0) << "pixels of the " << size << " px icon that are not the drawing's";
}

// A notification area that draws at the plain scale (an X11 panel beside a screen that scales)
// gets the plain drawing of the size it asks for, not the large one shrunk.
TEST_P(HighDpiTray, IconAtThePlainScaleIsThePlainDrawingOfItsSize)
{
    const int size = GetParam();
    TDownloaderWindow window;
    const QPixmap shown = window.Tray()->Icon().pixmap(QSize(size, size), 1.0);
    EXPECT_EQ(shown.devicePixelRatio(), 1.0);
    const QImage plain
        = QImage(QStringLiteral(":/skin/tray_%1.png").arg(size)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(plain.isNull());
    EXPECT_TRUE(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == plain) << size;
}

INSTANTIATE_TEST_SUITE_P(Skin, HighDpiTray, ::testing::Values(16, 32, 48));

} // namespace
