/*
 * Maps Align to a rectangle in a W by H control; alNone and alCustom fall through to the stored
 * Left, Top, Width and Height.
 */
#include "TImageItem.h"

QRect TImageItem::Bounds(int W, int H) const
{
    switch (Align) {
    case alTop:
        return QRect(0, 0, W, Height);
    case alBottom:
        return QRect(0, H - Height, W, Height);
    case alLeft:
        return QRect(0, 0, Width, H);
    case alRight:
        return QRect(W - Width, 0, Width, H);
    case alClient:
        return QRect(0, 0, W, H);
    case alNone:
    case alCustom:
        break;
    }
    return QRect(Left, Top, Width, Height);
}
