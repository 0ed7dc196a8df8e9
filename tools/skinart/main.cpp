// Draws the main window's pictures and writes them as PNG files into the folder given as the
// only argument (the source tree's src/frontend/window/skin): each at its size and, as
// "name@2x.png", at twice its size for screens that scale by more than one. Run it again after
// changing a colour or a shape here, look at the pictures, and commit them with this file.
//
// Flat shapes only: solid fills and gentle two-stop gradients, rounded corners antialiased,
// every colour from the palette below so the strip, the side lines and the bar agree.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cstdio>
#include <functional>

namespace {

// The window's frame colour: the title strip, the one-pixel side lines and the button bar.
const QColor kFrame(26, 36, 45);
// A shade lighter, for the top of the button bar and the strip's top highlight.
const QColor kFrameLight(38, 51, 63);
// The blue of the product: the accent line and the emblem.
const QColor kAccent(0, 145, 210);
const QColor kAccentDark(0, 104, 168);

// A transparent picture of w x h logical pixels at `scale` device pixels each; the painter of a
// drawing function scales by the same factor, so every shape is drawn in logical units.
QImage NewImage(int w, int h, int scale = 1)
{
    QImage image(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A piece of a larger drawing, in logical pixels.
QImage Piece(const QImage& whole, int x, int y, int w, int h, int scale)
{
    return whole.copy(x * scale, y * scale, w * scale, h * scale);
}

bool Save(const QString& folder, const QString& name, const QImage& image)
{
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "skinart: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The title strip, 40 high: the frame colour, a one-pixel highlight along the top and the accent
// line along the bottom. `w` pixels wide; the ends and the middle are cut from one drawing so
// they meet without a seam.
QImage TitleStrip(int w, int scale)
{
    QImage image = NewImage(w, 40, scale);
    QPainter p(&image);
    p.scale(scale, scale);
    p.fillRect(0, 0, w, 40, kFrame);
    p.fillRect(0, 0, w, 1, kFrameLight);
    p.fillRect(0, 38, w, 2, kAccent);
    return image;
}

// The Minimize button, cut into a left cap, a middle and a right cap of 10 + 8 + 10 pixels.
// States in the order the window picks them: pressed, hover, normal, disabled.
QImage MinimizeButton(int state, int scale)
{
    struct Look { QColor top, bottom, edge; };
    const Look looks[4] = {
        {QColor(14, 66, 104), QColor(20, 84, 130), QColor(8, 44, 72)},     // pressed
        {QColor(36, 132, 196), QColor(24, 104, 162), QColor(12, 66, 108)}, // hover
        {QColor(28, 112, 170), QColor(18, 86, 136), QColor(10, 56, 92)},   // normal
        {QColor(78, 90, 102), QColor(64, 74, 86), QColor(48, 56, 66)},     // disabled
    };
    const Look& look = looks[state];
    QImage image = NewImage(28, 38, scale);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 38);
    fill.setColorAt(0, look.top);
    fill.setColorAt(1, look.bottom);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, 27, 37), 5, 5);
    p.fillPath(shape, fill);
    p.setPen(QPen(look.edge, 1));
    p.drawPath(shape);
    if (state != 0) {
        // A faint light line under the top edge; a pressed button has none.
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawLine(QPointF(4, 1.5), QPointF(24, 1.5));
    }
    return image;
}

// The close button, 24 x 24: a white cross; hover and pressed put a red rounded square behind it.
QImage CloseButton(int state, int scale)
{
    QImage image = NewImage(24, 24, scale);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    if (state != 0) {
        QPainterPath back;
        back.addRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
        p.fillPath(back, state == 1 ? QColor(200, 58, 58) : QColor(150, 36, 36));
    }
    p.setPen(QPen(QColor(255, 255, 255, state == 0 ? 225 : 255), 2, Qt::SolidLine, Qt::RoundCap));
    const qreal a = 7.5, b = 16.5;
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.drawLine(QPointF(b, a), QPointF(a, b));
    return image;
}

// The button bar behind Cancel and Minimize, 52 high, stretched across: a gentle gradient that
// ends in the frame colour, so it meets the bottom edge below it without a line.
QImage ButtonBar(int scale)
{
    QImage image = NewImage(8, 52, scale);
    QPainter p(&image);
    p.scale(scale, scale);
    QLinearGradient fill(0, 0, 0, 52);
    fill.setColorAt(0, kFrameLight);
    fill.setColorAt(1, kFrame);
    p.fillRect(0, 0, 8, 52, fill);
    return image;
}

// The bottom edge, 6 high: the frame colour with a darker last line; the window's rounded
// outline takes the corners.
QImage BottomEdge(int w, int scale)
{
    QImage image = NewImage(w, 6, scale);
    QPainter p(&image);
    p.scale(scale, scale);
    p.fillRect(0, 0, w, 6, kFrame);
    p.fillRect(0, 5, w, 1, QColor(16, 23, 29));
    return image;
}

// The emblem and the tray icon: a blue rounded square with a white arrow pointing down into a
// tray. Drawn in a 32-unit space and scaled, so every size keeps the same shape.
QImage Emblem(int size, int scale = 1)
{
    QImage image = NewImage(size, size, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size * scale / 32.0;
    p.scale(s, s);
    QLinearGradient fill(0, 0, 0, 32);
    fill.setColorAt(0, QColor(30, 170, 232));
    fill.setColorAt(1, kAccentDark);
    QPainterPath back;
    back.addRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.fillPath(back, fill);
    const qreal line = size <= 16 ? 3.6 : 3.0;
    p.setPen(QPen(Qt::white, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(16, 7), QPointF(16, 18.5));
    QPainterPath head;
    head.moveTo(10.5, 13.5);
    head.lineTo(16, 19);
    head.lineTo(21.5, 13.5);
    p.drawPath(head);
    QPainterPath tray;
    tray.moveTo(8, 20);
    tray.lineTo(8, 24.5);
    tray.lineTo(24, 24.5);
    tray.lineTo(24, 20);
    p.drawPath(tray);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: skinart <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "skinart: cannot create %s\n", argv[1]);
        return 1;
    }

    bool ok = true;
    for (const int scale : {1, 2}) {
        const QString at = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
        auto save = [&](const QString& name, const QImage& image) { ok &= Save(folder, name + at, image); };
        const QImage strip = TitleStrip(24, scale);
        save(QStringLiteral("title_left"), Piece(strip, 0, 0, 10, 40, scale));
        save(QStringLiteral("title_middle"), Piece(strip, 10, 0, 4, 40, scale));
        save(QStringLiteral("title_right"), Piece(strip, 14, 0, 10, 40, scale));

        const char* const closeNames[3] = {"close_normal", "close_hover", "close_pressed"};
        for (int state = 0; state < 3; ++state)
            save(QLatin1String(closeNames[state]), CloseButton(state, scale));

        for (int state = 0; state < 4; ++state) {
            const QImage button = MinimizeButton(state, scale);
            const QString n = QString::number(state);
            save(QStringLiteral("min_left_") + n, Piece(button, 0, 0, 10, 38, scale));
            save(QStringLiteral("min_middle_") + n, Piece(button, 10, 0, 8, 38, scale));
            save(QStringLiteral("min_right_") + n, Piece(button, 18, 0, 10, 38, scale));
        }

        save(QStringLiteral("button_bar"), ButtonBar(scale));
        const QImage edge = BottomEdge(24, scale);
        save(QStringLiteral("bottom_left"), Piece(edge, 0, 0, 10, 6, scale));
        save(QStringLiteral("bottom_middle"), Piece(edge, 10, 0, 4, 6, scale));
        save(QStringLiteral("bottom_right"), Piece(edge, 14, 0, 10, 6, scale));

        save(QStringLiteral("emblem"), Emblem(32, scale));
        // The tray asks for the size its area has; each size is drawn for it, not scaled.
        for (int size : {16, 32, 48})
            save(QStringLiteral("tray_") + QString::number(size), Emblem(size, scale));
    }
    return ok ? 0 : 1;
}
