#pragma once
// Waiting in a test while the event loop runs.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// Processes events until `done` answers true or `limitMs` has passed; answers `done`.
template <typename Pred>
bool WaitUntil(Pred done, int limitMs = 10000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}
