#pragma once
#include <QString>

// Catches what escapes to the top level: an uncaught exception (std::terminate) or a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). It appends a line naming the failure and a
// backtrace to `logPath`, then ends the process with exit code 3. For an uncaught exception
// `beforeReport` (when given) runs first, so lines the log still holds come before the failure's;
// a signal's path calls nothing that is not safe there.
void InstallFailureHandler(const QString& logPath, void (*beforeReport)() = nullptr);
