#include "NinePart.h"

#include <QPainter>

namespace {

// Edges and the centre tile only from sources of at least this size.
constexpr int MinTileSize = 4;

void DrawPiece(QPainter& painter, const QImage& image, const QRect& src, const QRect& dst, bool tile)
{
    if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0)
        return;
    if (!tile || src.width() < MinTileSize || src.height() < MinTileSize) {
        painter.drawImage(dst, image, src);
        return;
    }
    // Columns of the source width from the left, rows of the source height from the top; the
    // last column and row take what remains, cut from the source's top-left corner.
    for (int x = dst.left(); x < dst.left() + dst.width(); x += src.width()) {
        const int cw = std::min(src.width(), dst.left() + dst.width() - x);
        for (int y = dst.top(); y < dst.top() + dst.height(); y += src.height()) {
            const int ch = std::min(src.height(), dst.top() + dst.height() - y);
            painter.drawImage(QRect(x, y, cw, ch), image, QRect(src.left(), src.top(), cw, ch));
        }
    }
}

} // namespace

void DrawNinePart(QPainter& painter, const QImage& graphic, const QRect& dest, const TDesignRect& design)
{
    if (graphic.isNull() || graphic.width() == 0 || graphic.height() == 0)
        return;
    const QImage copy = graphic.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool fill = design.StretchMode() == sdmFill;

    const int w = copy.width(), h = copy.height();
    const int x = dest.left(), y = dest.top(), dw = dest.width(), dh = dest.height();
    const int L = design.Left(), T = design.Top(), R = design.Right(), B = design.Bottom();

    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    DrawPiece(painter, copy, QRect(0, 0, L, T), QRect(x, y, L, T), false);
    DrawPiece(painter, copy, QRect(L, 0, w - L - R, T), QRect(x + L, y, dw - L - R, T), fill);
    DrawPiece(painter, copy, QRect(w - R, 0, R, T), QRect(x + dw - R, y, R, T), false);
    DrawPiece(painter, copy, QRect(0, T, L, h - T - B), QRect(x, y + T, L, dh - T - B), fill);
    DrawPiece(painter, copy, QRect(w - R, T, R, h - T - B), QRect(x + dw - R, y + T, R, dh - T - B), fill);
    DrawPiece(painter, copy, QRect(0, h - B, L, B), QRect(x, y + dh - B, L, B), false);
    DrawPiece(painter, copy, QRect(L, h - B, w - L - R, B), QRect(x + L, y + dh - B, dw - L - R, B), fill);
    DrawPiece(painter, copy, QRect(w - R, h - B, R, B), QRect(x + dw - R, y + dh - B, R, B), false);
    DrawPiece(painter, copy, QRect(L, T, w - L - R, h - T - B), QRect(x + L, y + T, dw - L - R, dh - T - B), fill);
    painter.restore();
}
