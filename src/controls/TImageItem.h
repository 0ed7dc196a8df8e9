#pragma once
// One picture of an image rectangle, placed by its own rectangle or docked to a side.
#include "ControlTypes.h"

#include <QString>

struct TImageItem {
    // A new item covers the whole control it belongs to until it is moved or docked.
    TImageItem(int index, int ownerWidth, int ownerHeight)
        : Name(QStringLiteral("Image_") + QString::number(index))
        , Width(ownerWidth)
        , Height(ownerHeight)
    {
    }
    // Only the picture travels from one item to another.
    void Assign(const TImageItem& source) { Picture = source.Picture; }

    // The rectangle the item takes in a control of the given size. A docked item keeps its own
    // Width (left, right) or Height (top, bottom) across the dock.
    QRect Bounds(int controlWidth, int controlHeight) const;

    QString Name;
    QImage Picture;
    int Top = 0;
    int Left = 0;
    int Width = 0;
    int Height = 0;
    // Stretched into the rectangle, or drawn at its own size from the rectangle's corner.
    bool Stretch = false;
    TAlign Align = alNone;
    bool Visible = true;
};
