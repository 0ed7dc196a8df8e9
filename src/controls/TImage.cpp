/*
 * Paints the picture scaled into the widget or unscaled at the top-left, and drops tool-tip events
 * while hints are off.
 */
#include "TImage.h"

#include <QEvent>
#include <QPainter>

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    resize(105, 105);
}

void TImage::SetPicture(const QImage& value)
{
    m_picture = value;
    update();
}

void TImage::SetStretch(bool value)
{
    if (m_stretch == value)
        return;
    m_stretch = value;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    if (m_stretch)
        painter.drawImage(rect(), m_picture);
    else
        painter.drawImage(0, 0, m_picture);
}

bool TImage::event(QEvent* event)
{
    // Returning true claims the event, so QWidget's own tool-tip display never runs.
    if (event->type() == QEvent::ToolTip && !m_showHint) {
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}
