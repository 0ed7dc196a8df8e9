#pragma once
// The signals that ask a process to end (SIGTERM from a logout or the host, SIGINT from Ctrl+C,
// SIGHUP from a closed terminal), turned into an event on the thread that owns a TEndSignals. The
// handler only writes the signal's number into a pipe; the pipe's read end is watched by the
// event loop, so the run's ending runs as ordinary code, never inside the handler.
#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Catches the three signals from now on, for the rest of the process, and unblocks them (a
// starter may have blocked them). Signals that come before a TEndSignals watches wait in the
// pipe and reach it on its loop's first turn. The program calls this before anything else;
// calling it again changes nothing. False when no pipe could be made: the signals keep their
// default effect.
bool CatchEndSignals();

// From now on the three signals are ignored: the run's end has been written and nothing may
// change it. Children started later get the default effect back (the launcher resets it).
void IgnoreEndSignals();

class TEndSignals final : public QObject {
    Q_OBJECT
public:
    // Catches the signals (CatchEndSignals) and watches for them. One object per process; once
    // it goes, the signals are ignored, so an ending process is not cut short by a late one.
    explicit TEndSignals(QObject* parent = nullptr);
    ~TEndSignals() override;
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // False when the pipe could not be made: the signals keep their default effect.
    bool Installed() const { return m_notifier != nullptr; }

signals:
    // Once per signal received, in the order they came.
    void Received(int signalNumber);

private:
    void ReadPipe();

    int m_read = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
