#pragma once
// Real servers started by a test on a loopback port of their own, with their configuration in a
// private folder; the process ends with the object.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>

class PeerProcess {
public:
    ~PeerProcess();
    bool Started() const { return m_port != 0; }
    quint16 Port() const { return m_port; }
    QString Dir() const { return m_dir.path(); }
    QString Log() const; // what the peer wrote to its error/log file
    void SendSignal(int signal) const;

protected:
    // Writes the configuration for a port and starts the program; retries on another port
    // when the chosen one was taken in the meantime. `startMs` bounds the wait for its port.
    bool Launch(const QString& program, const std::function<QStringList(quint16 port)>& configure, const QString& logFile,
                int startMs = 5000);
    // How long the peer may take to stop after SIGTERM before it is killed.
    int m_stopMs = 3000;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_logFile;
};

// nginx serving `root`; `extra` goes into the server block (limit_rate, max_ranges ...).
// Its access log records "uri status body_bytes_sent range".
class NginxServer : public PeerProcess {
public:
    // With `tls` it serves HTTPS with a fresh self-signed certificate for 127.0.0.1 (CertPath()).
    NginxServer(const QString& root, const QString& extra = QString(), bool tls = false);
    QString Url(const QString& path) const;
    QString CertPath() const { return Dir() + QStringLiteral("/cert.pem"); }
    // Sum of body bytes sent for requests of `uri`, from the access log.
    qint64 BytesSent(const QString& uri) const;
    int Requests(const QString& uri) const;
    // The Range header of each request of `uri` in order ("-" for none), e.g. "bytes=0-1023".
    QStringList Ranges(const QString& uri) const;

private:
    bool m_tls = false;
};

// tinyproxy asking for Basic authentication with `user` / `password`.
class TinyProxy : public PeerProcess {
public:
    TinyProxy(const QString& user, const QString& password);
};

// One request a proxy let through or refused, as its own log records it.
struct ProxyLogEntry {
    QString method;  // "GET", "CONNECT" ...; a SOCKS connection counts as "CONNECT"
    QString target;  // the URL, or host:port for CONNECT
    QString user;    // the user the proxy authenticated, empty when none
    QString scheme;  // the authentication scheme the client answered with ("Basic", "NTLM", "username")
    bool passed = false;
};

// dante's SOCKS5 server. With a user name it asks for username/password authentication, which
// dante checks against the system's password files: the server runs in a mount namespace of its
// own where private passwd, group and shadow files (holding only the test user and the users
// dante drops to) are bound over /etc, so nothing on the machine changes. Needs root.
class DantedServer : public PeerProcess {
public:
    explicit DantedServer(const QString& user = QString(), const QString& password = QString());
    QList<ProxyLogEntry> Entries() const;
};

// squid as an unprivileged HTTP proxy with its own configuration, cache off and its logs here.
class SquidServer : public PeerProcess {
public:
    enum class Auth { Basic, Ntlm, NtlmFake };
    // Basic checks `password` through basic_ncsa_auth and an htpasswd file. Ntlm runs the whole
    // handshake through ntlm_auth_helper.py beside this file, which sends a well-formed challenge
    // and checks the client's NTLMv2 answer against `user` and `password`. NtlmFake uses squid's
    // own ntlm_fake_auth, which accepts anyone but sends a challenge whose target-name and
    // target-info fields point outside the message.
    SquidServer(Auth auth, const QString& user = QString(), const QString& password = QString());
    QList<ProxyLogEntry> Entries() const;
};

// lighttpd serving `root`, with a redirect chain /r1 -> /r2 -> /r3 -> `redirectTarget` when one is
// given. With `tls` it serves HTTPS with a certificate for 127.0.0.1 issued by a private CA of
// its own (CaPath()), which no trust store holds. Its access log records "uri status bytes"; the
// server holds it back until asked (SIGHUP), which the readers below do.
class LighttpdServer : public PeerProcess {
public:
    LighttpdServer(const QString& root, const QString& redirectTarget = QString(), bool tls = false);
    QString Url(const QString& path) const;
    QString CaPath() const { return Dir() + QStringLiteral("/ca.pem"); }
    int Requests(const QString& uri) const;
    qint64 BytesSent(const QString& uri) const;

private:
    QList<QList<QByteArray>> LogLines(const QString& uri) const;
    bool m_tls = false;
};

// Python's http.server serving `root`: HTTP/1.0, no byte ranges, no Accept-Ranges.
class PythonHttpServer : public PeerProcess {
public:
    explicit PythonHttpServer(const QString& root);
    QString Url(const QString& path) const;
    // The methods of the requests of `uri` in order ("HEAD", "GET").
    QStringList Methods(const QString& uri) const;
};

// A port that was free a moment ago.
quint16 FreeLoopbackPort();
