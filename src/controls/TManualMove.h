#pragma once
// Moves a top-level window with the pointer, from a left press on one of its widgets until the
// button comes up: the window manager's own move, for when there is none to ask (a bare X
// server, a kiosk) and the platform refuses startSystemMove.
#include <QObject>
#include <QPoint>

class QWidget;

class TManualMove : public QObject {
public:
    // `grabber` is the widget that took the press; it keeps the pointer until the release, so
    // the moves and the release come to it. `pressAt` is the press in global coordinates.
    static void Start(QWidget* grabber, QPoint pressAt);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TManualMove(QWidget* grabber, QPoint offset);

    QWidget* m_window;
    QPoint m_offset; // from the window's position to the pointer
    bool m_done = false;
};
