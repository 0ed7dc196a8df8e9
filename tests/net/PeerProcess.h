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

protected:
    // Writes the configuration for a port and starts the program; retries on another port
    // when the chosen one was taken in the meantime.
    bool Launch(const QString& program, const std::function<QStringList(quint16 port)>& configure, const QString& logFile);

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

// A port that was free a moment ago.
quint16 FreeLoopbackPort();
