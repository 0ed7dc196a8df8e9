#include "NinePart.h"

#include "SkinPicture.h"

#include <QPainter>

namespace {

// Edges and the centre tile only from sources of at least this size.
constexpr int MinTileSize = 4;

// `src` and `dst` are in logical pixels; the picture's own pixels are `ratio` times as many, so
// a picture drawn for a screen that scales keeps every one of them.
void DrawPiece(QPainter& painter, const QImage& image, qreal ratio, const QRect& src, const QRect& dst, bool tile)
{
    if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0)
        return;
    auto pixels = [ratio](int x, int y, int w, int h) { return QRectF(x * ratio, y * ratio, w * ratio, h * ratio); };
    if (!tile || src.width() < MinTileSize || src.height() < MinTileSize) {
        painter.drawImage(QRectF(dst), image, pixels(src.left(), src.top(), src.width(), src.height()));
        return;
    }
    // Columns of the source width from the left, rows of the source height from the top; the
    // last column and row take what remains, cut from the source's top-left corner.
    for (int x = dst.left(); x < dst.left() + dst.width(); x += src.width()) {
        const int cw = std::min(src.width(), dst.left() + dst.width() - x);
        for (int y = dst.top(); y < dst.top() + dst.height(); y += src.height()) {
            const int ch = std::min(src.height(), dst.top() + dst.height() - y);
            painter.drawImage(QRectF(x, y, cw, ch), image, pixels(src.left(), src.top(), cw, ch));
        }
    }
}

} // namespace

void DrawNinePart(QPainter& painter, const QImage& graphic, const QRect& dest, const TDesignRect& design)
{
    const QSize size = PictureSize(graphic);
    if (graphic.isNull() || size.width() <= 0 || size.height() <= 0)
        return;
    const QImage copy = graphic.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal ratio = graphic.devicePixelRatio();
    const bool fill = design.StretchMode() == sdmFill;

    const int w = size.width(), h = size.height();
    const int x = dest.left(), y = dest.top(), dw = dest.width(), dh = dest.height();
    const int L = design.Left(), T = design.Top(), R = design.Right(), B = design.Bottom();
    auto piece
        = [&](const QRect& src, const QRect& dst, bool tile) { DrawPiece(painter, copy, ratio, src, dst, tile); };

    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    piece(QRect(0, 0, L, T), QRect(x, y, L, T), false);
    piece(QRect(L, 0, w - L - R, T), QRect(x + L, y, dw - L - R, T), fill);
    piece(QRect(w - R, 0, R, T), QRect(x + dw - R, y, R, T), false);
    piece(QRect(0, T, L, h - T - B), QRect(x, y + T, L, dh - T - B), fill);
    piece(QRect(w - R, T, R, h - T - B), QRect(x + dw - R, y + T, R, dh - T - B), fill);
    piece(QRect(0, h - B, L, B), QRect(x, y + dh - B, L, B), false);
    piece(QRect(L, h - B, w - L - R, B), QRect(x + L, y + dh - B, dw - L - R, B), fill);
    piece(QRect(w - R, h - B, R, B), QRect(x + dw - R, y + dh - B, R, B), false);
    piece(QRect(L, T, w - L - R, h - T - B), QRect(x + L, y + T, dw - L - R, dh - T - B), fill);
    painter.restore();
}
