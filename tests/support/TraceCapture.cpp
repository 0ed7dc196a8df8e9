/*
 * Gathers messages of the norvik.trace category while one TraceCapture lives. Construction turns
 * on that category's debug level and installs a handler that appends matching messages under a
 * mutex. Destruction puts back the previous handler and clears the filter rules.
 */
#include "support/TraceCapture.h"

#include "platform/Trace.h"

#include <QLoggingCategory>

TraceCapture* TraceCapture::s_active = nullptr;

TraceCapture::TraceCapture()
{
    QLoggingCategory::setFilterRules(QStringLiteral("norvik.trace.debug=true"));
    s_active = this;
    m_previous = qInstallMessageHandler(&TraceCapture::Handler);
}

TraceCapture::~TraceCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
    QLoggingCategory::setFilterRules(QString());
}

QStringList TraceCapture::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void TraceCapture::Handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    TraceCapture* self = s_active;
    if (self && context.category && qstrcmp(context.category, "norvik.trace") == 0) {
        std::lock_guard lock(self->m_mutex);
        self->m_lines << msg;
    }
}
