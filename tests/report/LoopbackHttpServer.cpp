/*
 * Runs a small HTTP server for tests on a thread of its own. The constructor moves a Worker onto
 * m_thread and blocks until Listen has bound a free loopback port. Each request the Worker reads
 * completely goes through Record, which appends it under m_mutex so that Requests can copy the
 * list from the test's thread. In Answer mode the Worker then replies and closes the connection;
 * in Silent mode it leaves the connection open.
 */
#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

// Returns the value of the first header whose name matches regardless of case, or an empty array
// if none matches; later duplicates are ignored.
QByteArray TCapturedRequest::Header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

class TLoopbackHttpServer::Worker : public QObject {
public:
    Worker(TLoopbackHttpServer& owner, Mode mode, int status, QByteArray body)
        : m_owner(owner), m_mode(mode), m_status(status), m_body(std::move(body))
    {
    }

    quint16 Listen()
    {
        // Parented to the worker, so the server and the accepted sockets, also parented below, go
        // when the worker is deleted.
        m_server = new QTcpServer(this);
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            }
        });
        // Port 0 lets the system choose a free port; a failed listen yields 0, which then appears
        // in BaseUrl.
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
    }

private:
    void Read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        // Until the blank line that ends the headers arrives, the bytes stay buffered and a later
        // readyRead tries again.
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        TCapturedRequest request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // For example, "POST /downloader.php? HTTP/1.1" gives method "POST" and target
        // "/downloader.php?"; value() returns empty arrays when parts are missing.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({ name, value });
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // Example: headers ending at offset 100 with Content-Length 20 need 124 buffered bytes;
        // with fewer, the next read parses the headers again.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_owner.Record(std::move(request));
        if (m_mode == Mode::Silent)
            return;
        // The reply carries the reason phrase "Status" whatever the code, and asks the client to
        // close.
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\nContent-Length: "
                      + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
    }

    TLoopbackHttpServer& m_owner;
    Mode m_mode;
    int m_status;
    QByteArray m_body;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

TLoopbackHttpServer::TLoopbackHttpServer(Mode mode, int status, QByteArray responseBody)
{
    m_worker = new Worker(*this, mode, status, std::move(responseBody));
    m_worker->moveToThread(&m_thread);
    // The worker and its sockets are freed on their own thread as it ends.
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    // Blocks until Listen has run on the worker's thread and its result is stored in m_port, so
    // Port and BaseUrl are valid once construction ends.
    QMetaObject::invokeMethod(m_worker, [this] { return m_worker->Listen(); },
                              Qt::BlockingQueuedConnection, &m_port);
}

TLoopbackHttpServer::~TLoopbackHttpServer()
{
    // Waiting here means the worker can no longer call Record once m_requests and m_mutex are
    // destroyed.
    m_thread.quit();
    m_thread.wait();
}

QString TLoopbackHttpServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::vector<TCapturedRequest> TLoopbackHttpServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void TLoopbackHttpServer::Record(TCapturedRequest request)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
}

quint16 TLoopbackHttpServer::ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
