#pragma once
// The debug channel: traces that developers read with a debugger-style viewer. They go to a Qt
// logging category at debug level, off unless QT_LOGGING_RULES="norvik.trace.debug=true".
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcTrace)

void Trace(const QString& text);
