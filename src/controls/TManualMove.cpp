#include "TManualMove.h"

#include <QMouseEvent>
#include <QWidget>

void TManualMove::Start(QWidget* grabber, QPoint pressAt)
{
    if (!grabber || !grabber->window())
        return;
    // Owned by the grabber, so it goes with it at the latest.
    auto* move = new TManualMove(grabber, pressAt - grabber->window()->pos());
    grabber->installEventFilter(move);
}

TManualMove::TManualMove(QWidget* grabber, QPoint offset)
    : QObject(grabber)
    , m_window(grabber->window())
    , m_offset(offset)
{
}

bool TManualMove::eventFilter(QObject* watched, QEvent* event)
{
    if (m_done)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton))
            return false;
        m_window->move(mouse->globalPosition().toPoint() - m_offset);
        return true;
    }
    if (type != QEvent::MouseButtonRelease && type != QEvent::Hide)
        return false;
    // Done: stop listening now, go once this event has been handled.
    m_done = true;
    watched->removeEventFilter(this);
    deleteLater();
    return false;
}
