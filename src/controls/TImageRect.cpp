/*
 * Fills the control with its colour, then draws each visible item that has a picture in list
 * order, so later items cover earlier ones.
 */
#include "TImageRect.h"

#include <QPainter>

TImageRect::TImageRect(QWidget* parent)
    : QWidget(parent)
    , m_color(palette().color(QPalette::Base))
{
    resize(105, 105);
}

void TImageRect::SetColor(const QColor& value)
{
    if (m_color == value)
        return;
    m_color = value;
    update();
}

void TImageRect::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
    for (int i = 0; i < m_items.Count(); ++i) {
        const TImageItem& item = m_items[i];
        if (item.Picture.isNull() || !item.Visible)
            continue;
        // Worked out from the present size at every paint, so item rectangles follow resizes.
        const QRect r = item.Bounds(width(), height());
        if (item.Stretch)
            painter.drawImage(r, item.Picture);
        else
            painter.drawImage(r.topLeft(), item.Picture);
    }
}
