#pragma once
#include <QString>

// Catches what escapes to the top level: an uncaught exception (std::terminate) or a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). It appends a line naming the failure and a
// backtrace to `logPath`, then ends the process with exit code 3. For an uncaught exception
// `beforeReport` (when given) runs first, so lines the log still holds come before the failure's;
// a fatal signal's path runs `beforeSignalReport` (when given) instead, which must itself be safe
// in a signal handler, and otherwise calls nothing that is not.
void InstallFailureHandler(const QString& logPath, void (*beforeReport)() = nullptr,
                           void (*beforeSignalReport)() = nullptr);
