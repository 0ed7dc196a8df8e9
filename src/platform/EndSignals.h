#pragma once
// The signals that ask a process to end (SIGTERM from a logout or the host, SIGINT from Ctrl+C,
// SIGHUP from a closed terminal), turned into an event on the thread that owns this object. The
// handler only writes the signal's number into a pipe; the pipe's read end is watched by the
// event loop, so the run's ending runs as ordinary code, never inside the handler.
#include <QObject>
#include <QSocketNotifier>

#include <memory>

class TEndSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. One object per process; the handlers stay installed until it goes,
    // and the signals then have their default effect again.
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
