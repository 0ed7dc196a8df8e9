/*
 * Defines the trace category with an info-level default, which leaves the debug-level Trace lines
 * off.
 */
#include "Trace.h"

Q_LOGGING_CATEGORY(lcTrace, "norvik.trace", QtInfoMsg)

void Trace(const QString& text)
{
    qCDebug(lcTrace).noquote() << text;
}
