#include "EndSignals.h"

#include "Trace.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Both ends stay open for the life of the process: a handler may write at any moment.
volatile sig_atomic_t g_writeEnd = -1;
int g_readEnd = -1;

extern "C" void OnEndSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte: enough of the same request are already waiting.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

void SetDisposition(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume; the event loop sees the pipe on its next turn.
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

} // namespace

bool CatchEndSignals()
{
    if (g_readEnd >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_readEnd = fds[0];
    g_writeEnd = fds[1];
    SetDisposition(OnEndSignal);
    // A starter that blocked them (the mask outlives exec) hands over any that came meanwhile:
    // they are delivered to the handler here.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : kSignals)
        sigaddset(&ending, s);
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    return true;
}

void IgnoreEndSignals()
{
    SetDisposition(SIG_IGN);
}

TEndSignals::TEndSignals(QObject* parent) : QObject(parent)
{
    if (!CatchEndSignals()) {
        Trace(QStringLiteral("End signals: no pipe; SIGTERM, SIGINT and SIGHUP keep their default effect"));
        return;
    }
    m_read = g_readEnd;
    m_notifier = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TEndSignals::ReadPipe);
}

TEndSignals::~TEndSignals()
{
    if (!m_notifier)
        return;
    IgnoreEndSignals();
    m_notifier.reset();
}

void TEndSignals::ReadPipe()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(m_read, bytes, sizeof bytes);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit Received(bytes[i]);
    }
}
