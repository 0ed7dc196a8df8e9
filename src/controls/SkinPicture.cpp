#include "SkinPicture.h"

#include <QGuiApplication>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace {

// Drawings are looked for up to this ratio; screens beyond it take the largest one there is.
constexpr int MaxDrawnRatio = 4;

} // namespace

QSize PictureSize(const QImage& picture)
{
    return picture.deviceIndependentSize().toSize();
}

QImage LoadSkinPicture(const QString& base, qreal ratio)
{
    if (ratio > 1.0) {
        const int wanted = std::clamp(int(std::ceil(ratio - 1e-6)), 2, MaxDrawnRatio);
        // Upward first: drawn down to the screen it stays sharp; drawn up it would not.
        QList<int> order;
        for (int n = wanted; n <= MaxDrawnRatio; ++n)
            order << n;
        for (int n = wanted - 1; n >= 2; --n)
            order << n;
        for (int n : order) {
            QImage drawn(base + QStringLiteral("@%1x.png").arg(n));
            if (!drawn.isNull()) {
                drawn.setDevicePixelRatio(n);
                return drawn;
            }
        }
    }
    QImage plain(base + QStringLiteral(".png"));
    if (plain.isNull())
        qWarning("Skin picture %s.png could not be loaded: no such file or not a PNG image", qPrintable(base));
    return plain;
}

QImage LoadSkinPicture(const QString& base)
{
    return LoadSkinPicture(base, qApp ? qApp->devicePixelRatio() : 1.0);
}
