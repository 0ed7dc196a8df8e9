/*
 * In-process HTTP server for tests that listens on a local address and lets each test's Handler
 * pick the reply to every request. Each connection gathers bytes until the end of the header
 * block, and the method, target and the Range, Proxy-Authorization and If-Range headers are then
 * recorded in Requests. The reply can be withheld entirely, cut off after some bytes with the
 * connection left open, or sent without Content-Length; otherwise it is sent whole and the
 * connection is closed. Resource builds a normal or ranged answer for a byte array, and WaitFor,
 * Pattern and FileSizeLimit support tests that pump events, need fixed data or limit file size.
 */
#include "FaultServer.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

FaultServer::FaultServer(const QHostAddress& address)
{
    // Port 0 asks the system for any free port.
    m_server.listen(address, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FaultServer::NewConnection);
}

QString FaultServer::Url(const QString& path) const
{
    // The URL always names the IPv4 loopback, whatever address the server listens on.
    return QStringLiteral("http://127.0.0.1:") + QString::number(Port()) + path;
}

int FaultServer::CountRanged() const
{
    int n = 0;
    for (const SeenRequest& r : Requests)
        n += r.Range.isEmpty() ? 0 : 1;
    return n;
}

QList<QByteArray> FaultServer::RangesSeen() const
{
    QList<QByteArray> ranges;
    for (const SeenRequest& r : Requests)
        if (!r.Range.isEmpty())
            ranges << r.Range;
    // Sorted bytewise, so "bytes=291-501" comes before "bytes=40-250".
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// Example: "bytes=300-501" on 1000 bytes gives 206 with Content-Range "bytes 300-501/1000" and 202
// bytes; "bytes=753-1000" is clamped to end 999; "bytes=40-" runs to 999; a start at or past 1000
// gives 416.
FaultReply FaultServer::Resource(const QByteArray& content, const SeenRequest& request, bool ranges)
{
    FaultReply reply;
    if (ranges)
        reply.Add("Accept-Ranges", "bytes");
    if (!ranges || !request.Range.startsWith("bytes=")) {
        reply.Body = content;
        return reply;
    }
    const QByteArray spec = request.Range.mid(6);
    const qsizetype dash = spec.indexOf('-');
    const qint64 size = content.size();
    qint64 begin = spec.left(dash).toLongLong();
    // With nothing after the dash, the range runs to the last byte.
    qint64 end = dash + 1 < spec.size() ? spec.mid(dash + 1).toLongLong() : size - 1;
    end = std::min(end, size - 1);
    if (begin >= size || begin > end) {
        reply.Status = 416;
        reply.Reason = "Range Not Satisfiable";
        return reply;
    }
    reply.Status = 206;
    reply.Reason = "Partial Content";
    reply.Add("Content-Range", "bytes " + QByteArray::number(begin) + '-' + QByteArray::number(end) + '/' + QByteArray::number(size));
    reply.Body = content.mid(begin, end - begin + 1);
    return reply;
}

void FaultServer::NewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Parented to the server, so open connections are freed with it.
        socket->setParent(this);
        // Each socket keeps its own buffer across readyRead calls until the whole header block has
        // arrived.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || buffer->isEmpty())
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // Anything after the header block is dropped; request bodies are not read.
            buffer->clear();
            SeenRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.Method = first.value(0);
            request.Target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "range")
                    request.Range = value;
                else if (name == "proxy-authorization")
                    request.ProxyAuthorization = value;
                else if (name == "if-range")
                    request.IfRange = value;
            }
            Requests.append(request);
            // Without a Handler every request gets 404.
            const FaultReply reply = Handler ? Handler(request) : FaultReply{404, "Not Found", {}, {}};
            // A silent request is still recorded; the connection stays open and nothing is
            // written.
            if (reply.Silent)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' + reply.Reason + "\r\n";
            for (const auto& [name, value] : reply.Headers)
                head += name + ": " + value + "\r\n";
            if (reply.SendLength)
                head += "Content-Length: " + QByteArray::number(reply.Body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            socket->write(head);
            // The head and only the first StallAfter bytes are written, and the connection is left
            // open, so the client sees a stall rather than an end.
            if (reply.StallAfter >= 0) {
                socket->write(reply.Body.left(reply.StallAfter));
                return;
            }
            // A HEAD reply has its headers, including Content-Length, but no body.
            if (request.Method != "HEAD")
                socket->write(reply.Body);
            socket->disconnectFromHost();
        });
    }
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    // The condition is checked before the deadline, so a condition met at the last check still
    // returns true.
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Deferred deletions are sent on each pass, so objects freed with deleteLater go away
        // while a test waits.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

QByteArray Pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A xorshift generator started from a fixed value mixed with the seed; each output byte is the
    // low byte of the state, so the same size and seed always give the same bytes.
    quint32 x = 2463534242u ^ quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

FileSizeLimit::FileSizeLimit(rlim_t limit)
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = m_saved;
    lower.rlim_cur = limit;
    // Only the soft limit is lowered; `m_ok` records whether the change took effect.
    m_ok = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_oldHandler);
}
