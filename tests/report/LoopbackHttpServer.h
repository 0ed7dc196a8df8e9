#pragma once
// An HTTP server on 127.0.0.1 with a port of its own, running on a thread of its own (the
// posts under test block the thread that calls them). It records every request it reads.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>

#include <mutex>
#include <vector>

struct TCapturedRequest {
    QByteArray method;
    QByteArray target;  // the request line's path and query, as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray Header(const QByteArray& name) const;
};

class TLoopbackHttpServer {
public:
    enum class Mode {
        Answer,  // answers every request with the configured status and body
        Silent,  // reads requests and never answers
    };
    explicit TLoopbackHttpServer(Mode mode = Mode::Answer, int status = 200,
                                 QByteArray responseBody = "OK");
    ~TLoopbackHttpServer();
    TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
    TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

    quint16 Port() const { return m_port; }
    QString BaseUrl() const;
    std::vector<TCapturedRequest> Requests() const;

    // A loopback port on which nothing listens.
    static quint16 ClosedPort();

private:
    class Worker;
    friend class Worker;
    void Record(TCapturedRequest request);

    QThread m_thread;
    Worker* m_worker = nullptr;  // lives on m_thread; freed there when the thread ends
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<TCapturedRequest> m_requests;
};
