#pragma once
// Skin pictures on screens that scale. A picture drawn for such a screen carries its device pixel
// ratio (2 for "name@2x.png"); the controls lay it out by its logical size, pixels / ratio, so a
// large drawing takes the place of the small one and Qt paints it with the screen's own pixels.
#include <QImage>
#include <QSize>
#include <QString>

// A picture's size in the controls' own (logical) pixels, rounded to whole pixels.
QSize PictureSize(const QImage& picture);
inline int PictureWidth(const QImage& picture)
{
    return PictureSize(picture).width();
}
inline int PictureHeight(const QImage& picture)
{
    return PictureSize(picture).height();
}

// Loads `base` + ".png" for a screen with the given device pixel ratio. Above one it takes the
// drawing "base@Nx.png" for the smallest N that reaches the ratio, or failing that the largest
// one below it, and marks it with ratio N. A null image when no file loads.
QImage LoadSkinPicture(const QString& base, qreal ratio);
// The same for the application's ratio (the largest of its screens').
QImage LoadSkinPicture(const QString& base);
