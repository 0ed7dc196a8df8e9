#pragma once
// Draws a picture into any rectangle in nine parts: the corners keep their own size, the edges
// and the centre are stretched or tiled over the rest.
#include "TDesignRect.h"

class QPainter;

// Nothing is drawn for an empty picture. Pieces whose source or destination has no width or
// height, or a negative one (margins larger than the picture or the destination), are left out.
// The picture's alpha channel is blended over what lies below. Margins and the destination are
// in logical pixels: a picture drawn for a screen that scales is cut by its logical size.
void DrawNinePart(QPainter& painter, const QImage& graphic, const QRect& dest, const TDesignRect& design);
