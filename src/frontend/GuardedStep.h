#pragma once
// A front-end step that could raise, run so that nothing escapes into the event loop: what it
// throws is written to the log with the step's name and swallowed, and the step's result falls
// back to a value the caller chose. In place of bare catch-all blocks, which left no trace.
#include <QString>

#include <exception>
#include <utility>

// Writes "<what> failed: <cause>" to the debug channel and Downloader.log.
void NoteCaught(const QString& what, const QString& cause);

template <typename Step>
void GuardedStep(const QString& what, Step&& step) noexcept
{
    try {
        std::forward<Step>(step)();
    } catch (const std::exception& e) {
        NoteCaught(what, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        NoteCaught(what, QStringLiteral("an exception of unknown type"));
    }
}

template <typename R, typename Step>
R GuardedValue(const QString& what, R fallback, Step&& step) noexcept
{
    try {
        return std::forward<Step>(step)();
    } catch (const std::exception& e) {
        NoteCaught(what, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        NoteCaught(what, QStringLiteral("an exception of unknown type"));
    }
    return fallback;
}
