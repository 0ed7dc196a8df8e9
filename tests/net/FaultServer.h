#pragma once
// A scriptable HTTP/1.1 server on a loopback port of its own, for faults a real server will not
// produce on demand: error statuses, silence, stalls mid-body, ignored or stretched ranges.
// Every connection carries one request and is closed after the answer.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <sys/resource.h>

struct SeenRequest {
    QByteArray Method;
    QByteArray Target;     // as sent: a path, or an absolute URL when sent to a proxy
    QByteArray Range;      // the Range header, empty when none
    QByteArray ProxyAuthorization;
    QByteArray IfRange;    // the If-Range header, empty when none
};

struct FaultReply {
    int Status = 200;
    QByteArray Reason = "OK";
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    bool SendLength = true;  // Content-Length header; without it the body ends with the connection
    bool Silent = false;     // accept the request and never answer
    qint64 StallAfter = -1;  // send this many body bytes, then hold the connection without a word

    void Add(const QByteArray& name, const QByteArray& value) { Headers.append(qMakePair(name, value)); }
};

class FaultServer : public QObject {
    Q_OBJECT
public:
    explicit FaultServer(const QHostAddress& address = QHostAddress::LocalHost);
    quint16 Port() const { return m_server.serverPort(); }
    QString Url(const QString& path) const; // always on 127.0.0.1

    std::function<FaultReply(const SeenRequest&)> Handler;
    QList<SeenRequest> Requests;

    // The resource `content` answered as a static file server does: 206 with Content-Range for
    // a Range request, 200 otherwise (and always when `ranges` is false).
    static FaultReply Resource(const QByteArray& content, const SeenRequest& request, bool ranges = true);
    int CountRanged() const;
    // The Range headers of the requests seen, sorted.
    QList<QByteArray> RangesSeen() const;

private:
    void NewConnection();
    QTcpServer m_server;
};

// Runs the event loop until `done` holds or `ms` have passed; true when it holds.
bool WaitFor(const std::function<bool()>& done, int ms);
// Deterministic test content.
QByteArray Pattern(qint64 size, int seed = 1);

// Writes beyond `limit` bytes of a file fail (EFBIG) while it lives, as they do on a full disk;
// the signal that would end the process for them is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};
