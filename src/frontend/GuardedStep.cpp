/*
 * Writes one caught failure, as step name and cause, to trace and log.
 */
#include "GuardedStep.h"

#include "common/Log.h"
#include "platform/Trace.h"

void NoteCaught(const QString& what, const QString& cause)
{
    const QString line = what + QStringLiteral(" failed: ") + cause;
    Trace(line);
    WriteLog(line);
}
