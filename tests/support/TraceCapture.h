#pragma once
// Collects the lines sent to the debug channel while it lives.
#include <QStringList>
#include <mutex>

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    QStringList Lines() const;
    bool Contains(const QString& line) const { return Lines().contains(line); }

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
    static TraceCapture* s_active;
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
