#pragma once
// One asynchronous HTTP GET at a time over a QNetworkAccessManager, with the events a transfer
// relies on: header end, data, location change and request done. The manager belongs to the
// caller; several clients may share one.
#include <QByteArray>
#include <QObject>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <cstdint>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

enum class THttpAuth { httpAuthNone, httpAuthBasic, httpAuthNtlm, httpAuthDigest };

// The port of a proxy setting's text; `fallback` when the text is not a port number.
quint16 ProxyPortNumber(const QString& text, quint16 fallback);

class THttpCli : public QObject {
    Q_OBJECT
public:
    THttpCli(QNetworkAccessManager* manager, QObject* parent);
    ~THttpCli() override;

    // Settings, read when a request is issued.
    QString URL;
    QString Username, Password;
    QString Proxy, ProxyPort;                       // HTTP proxy host and port
    QString SocksServer, SocksPort, SocksLevel;     // SOCKS5 proxy (level "5" or empty)
    THttpAuth ServerAuth = THttpAuth::httpAuthNone; // answer the server's challenge with the credentials
    THttpAuth ProxyAuth = THttpAuth::httpAuthNone;  // answer the proxy's challenge with the credentials
    // "Range: bytes=begin-end" when begin >= 0 (end < 0 leaves the end open). Cleared once a
    // request has been sent, as the caller sets it again before every request.
    std::int64_t RangeBegin = -1;
    std::int64_t RangeEnd = -1;
    // Sent as "If-Range" with a Range header: the server answers the whole resource (200)
    // instead of the range when its validator no longer matches.
    QString IfRange;
    // A HEAD request instead of GET: the answer's headers without a body.
    bool HeadOnly = false;
    // Bytes the reply may hold before the socket is no longer read, and the most one read takes:
    // large enough that the network thread seldom waits for the main thread (a quarter of the
    // loopback time went to that at 64 KiB), small enough to keep memory flat with four parts.
    std::int64_t ReadBufferSize = 512 * 1024;
    // A connection (to the server or the proxy) not established within this bound ends the
    // request with QNetworkReply::TimeoutError; 0: no bound of our own.
    int ConnectTimeoutMs = 0;

    // Events; unassigned ones are skipped.
    std::function<void(THttpCli&)> OnHeaderEnd;
    // The body's bytes as the reply hands them over: when the reply holds one block, that block
    // itself, shared and not copied. The handler may keep it (it is never written to here).
    std::function<void(THttpCli&, QByteArray chunk)> OnDocData;
    std::function<void(THttpCli&)> OnLocationChange;
    // Asked before every read of the body: false leaves the bytes in the reply, whose full
    // buffer then stops the reading of the socket, and holds back the request's end until the
    // rest has been read; ResumeReading goes on.
    std::function<bool(THttpCli&)> OnMayRead;
    // Err is 0 when the request ended with an HTTP answer of any status (read StatusCode),
    // otherwise the QNetworkReply::NetworkError of the failure.
    std::function<void(THttpCli&, int Err)> OnRequestDone;

    void GetASync();
    // Ends the running request; its OnRequestDone follows on a later turn of the event loop
    // with the error QNetworkReply::OperationCanceledError.
    void Abort();
    bool Busy() const { return !m_reply.isNull(); }
    // Reads on after OnMayRead said no, and ends a request whose end was held back.
    void ResumeReading();

    // The answer to the latest request.
    int StatusCode() const { return m_status; }
    QString ReasonPhrase() const { return m_reason; }
    std::int64_t ContentLength() const { return m_contentLength; } // -1 when not sent
    QString AcceptRanges() const { return m_acceptRanges; }
    std::int64_t ContentRangeBegin() const { return m_contentRangeBegin; } // -1 when not sent
    std::int64_t ContentRangeTotal() const { return m_contentRangeTotal; } // -1 when not sent or "*"
    QString Location() const { return m_location; }
    // What identifies this version of the resource: a strong ETag, else Last-Modified; empty
    // when the server sent neither.
    QString Validator() const { return m_validator; }
    QString DocName() const;
    // The range the latest request asked for (-1 when none).
    std::int64_t RequestedBegin() const { return m_requestedBegin; }
    // Why the latest request failed, in words (Qt's text, or the bound that ran out); empty
    // when it ended with an HTTP answer.
    QString ErrorText() const { return m_errorText; }
    // The proxy the latest request went through, for log lines ("none" for a direct one).
    QString ProxyText() const;

    // The certificates HTTPS trusts besides the system's: those of the files SSL_CERT_FILE and
    // SSL_CERT_DIR name, as OpenSSL's own tools read them.
    static QList<QSslCertificate> ExtraCaCertificates();

private:
    // Takes status and headers of the reply's current answer.
    void ReadAnswer(QNetworkReply* reply);
    void HeaderEnd();
    void ReadData();
    void Finished();
    void Redirected(const QUrl& url);
    void ConnectTimedOut();

    QNetworkAccessManager* m_manager;
    QPointer<QNetworkReply> m_reply;
    quint64 m_generation = 0;
    bool m_serverAuthTried = false;
    bool m_connectTimedOut = false;
    bool m_finishPending = false;
    QTimer* m_connectTimer; // owned through the object tree

    int m_status = 0;
    QString m_reason;
    std::int64_t m_contentLength = -1;
    QString m_acceptRanges;
    std::int64_t m_contentRangeBegin = -1;
    std::int64_t m_contentRangeTotal = -1;
    QString m_errorText;
    QString m_location;
    QString m_validator;
    std::int64_t m_requestedBegin = -1;
};
