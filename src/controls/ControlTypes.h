#pragma once
// Small value types shared by the skinned controls.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// The horizontal Qt alignment flag of a caption alignment.
inline int AlignmentFlag(TAlignment alignment)
{
    switch (alignment) {
    case taLeftJustify:
        return Qt::AlignLeft;
    case taRightJustify:
        return Qt::AlignRight;
    case taCenter:
        break;
    }
    return Qt::AlignHCenter;
}

// Docking of an item inside its control.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

// How the edges and the centre of a nine-part picture fill their space. sdmDefault is
// sdmStretch.
enum TSuperStretchMode { sdmDefault, sdmStretch, sdmFill };

// A font together with its colour, as the controls keep their extra fonts.
struct TFont {
    QFont Font;
    QColor Color{Qt::black};
};

// A rectangle kept by its four edges; Right and Bottom lie just outside, so Width is
// Right - Left. The paint code moves single edges step by step, which this keeps readable.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    static TRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
};

// A picture counts as empty when it has no width.
inline bool IsEmptyPicture(const QImage& picture)
{
    return picture.width() <= 0;
}
