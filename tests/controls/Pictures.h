#pragma once
// Pictures the tests draw for themselves, and small looks at what a widget painted.
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <ostream>

// Readable colours in test failures.
inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}

inline QImage Solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// What the widget shows, as an image of its own pixel size.
inline QImage Shot(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor At(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

// The first row (from the top) holding a pixel of `ink`, or -1.
inline int FirstRowWith(const QImage& image, QColor ink)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == ink)
                return y;
    return -1;
}

inline bool HasColour(const QImage& image, QColor ink)
{
    return FirstRowWith(image, ink) >= 0;
}
