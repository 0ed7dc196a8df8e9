/*
 * Records fatal failures in a log file and on standard error, then ends the process with exit code
 * 3. InstallFailureHandler keeps the log path and optional callbacks in globals, warms the
 * backtrace code, and routes std::terminate and five fatal signals to handlers that end in Report,
 * which writes through raw descriptors.
 */
#include "FailureHandler.h"

#include <QFile>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// Fixed storage so the signal path allocates nothing.
char g_logPath[4096];
void (*g_beforeReport)() = nullptr;
void (*g_beforeSignalReport)() = nullptr;

void WriteRaw(int fd, const char* text)
{
    size_t len = std::strlen(text);
    while (len > 0) {
        const ssize_t n = ::write(fd, text, len);
        if (n <= 0)
            return;
        text += n;
        len -= size_t(n);
    }
}

// "yyyy-mm-dd hh:mm:ss zzz " built by hand: no locale, no allocation.
void WriteStamp(int fd)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    // Nanoseconds to milliseconds: 123456789 ns gives 123, printed as three digits.
    const int ms = int(ts.tv_nsec / 1000000);
    const int fields[] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms};
    const int widths[] = {4, 2, 2, 2, 2, 2, 3};
    const char seps[] = {'-', '-', ' ', ':', ':', ' ', ' '};
    char buf[32];
    int pos = 0;
    for (int i = 0; i < 7; ++i) {
        int v = fields[i];
        // Digits are filled right to left and padded with zeros: a day of 7 at width 2 becomes 07.
        for (int w = widths[i] - 1; w >= 0; --w) {
            buf[pos + w] = char('0' + v % 10);
            v /= 10;
        }
        pos += widths[i];
        buf[pos++] = seps[i];
    }
    buf[pos] = '\0';
    WriteRaw(fd, buf);
}

[[noreturn]] void Report(const char* what)
{
    const int fd = ::open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        WriteStamp(fd);
        WriteRaw(fd, "Fatal failure: ");
        WriteRaw(fd, what);
        // The log line ends in CR LF, the line on standard error in LF alone.
        WriteRaw(fd, "\r\n");
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    WriteRaw(STDERR_FILENO, "Fatal failure: ");
    WriteRaw(STDERR_FILENO, what);
    WriteRaw(STDERR_FILENO, "\n");
    _exit(3);
}

void OnSignal(int sig)
{
    if (g_beforeSignalReport)
        g_beforeSignalReport();
    // Report never returns, so the cases need no break.
    switch (sig) {
    case SIGSEGV: Report("segmentation fault");
    case SIGBUS: Report("bus error");
    case SIGILL: Report("illegal instruction");
    case SIGFPE: Report("arithmetic exception");
    default: Report("abort");
    }
}

void OnTerminate()
{
    if (g_beforeReport)
        g_beforeReport();
    // Static, so the message outlives the catch block; snprintf truncates a long what() to fit the
    // 512 bytes.
    static char message[512];
    std::strcpy(message, "uncaught exception");
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::snprintf(message, sizeof message, "uncaught exception: %s", e.what());
        } catch (...) {
        }
    }
    Report(message);
}

} // namespace

void InstallFailureHandler(const QString& logPath, void (*beforeReport)(), void (*beforeSignalReport)())
{
    g_beforeReport = beforeReport;
    g_beforeSignalReport = beforeSignalReport;
    const QByteArray native = QFile::encodeName(logPath);
    // strncpy stops one byte short of the buffer, so the path stays null-terminated; a longer path
    // is cut.
    std::strncpy(g_logPath, native.constData(), sizeof g_logPath - 1);
    // The backtrace machinery loads its unwinder lazily; do it now rather than inside a handler.
    void* warm[1];
    backtrace(warm, 1);
    std::set_terminate(OnTerminate);
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action on the first delivery, so a second fault inside the
    // handler ends the process instead of looping.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);
}
