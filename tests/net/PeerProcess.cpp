#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

PeerProcess::~PeerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString PeerProcess::Log() const
{
    QFile f(m_logFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool PeerProcess::Launch(const QString& program, const std::function<QStringList(quint16)>& configure, const QString& logFile)
{
    m_logFile = logFile;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = FreeLoopbackPort();
        const QStringList args = configure(port);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200)) {
                m_port = port;
                return true;
            }
            QThread::msleep(20);
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    return false;
}

namespace {

bool WriteText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

} // namespace

NginxServer::NginxServer(const QString& root, const QString& extra, bool tls)
    : m_tls(tls)
{
    const QString dir = Dir();
    QDir().mkpath(dir + "/tmp");
    QString listen;
    if (tls) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/key.pem", "-out", CertPath()});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return;
        listen = QStringLiteral(" ssl;\n    ssl_certificate %1;\n    ssl_certificate_key %2").arg(CertPath(), dir + "/key.pem");
    }
    Launch(QStringLiteral("nginx"), [&](quint16 port) {
        const QString conf = QStringLiteral(
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format bytes '$uri $status $body_bytes_sent $http_range';\n"
            "  access_log %1/access.log bytes;\n"
            "  client_body_temp_path %1/tmp; proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp;\n"
            "  uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  server {\n    listen 127.0.0.1:%2%5;\n    root %3;\n    %4\n  }\n}\n")
            .arg(dir).arg(port).arg(root, extra, listen);
        WriteText(dir + "/nginx.conf", conf);
        return QStringList{"-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"};
    }, dir + "/error.log");
}

QString NginxServer::Url(const QString& path) const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(Port()) + path;
}

qint64 NginxServer::BytesSent(const QString& uri) const
{
    QFile f(Dir() + "/access.log");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    qint64 sum = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 3 && fields[0] == uri.toUtf8())
            sum += fields[2].toLongLong();
    }
    return sum;
}

int NginxServer::Requests(const QString& uri) const
{
    QFile f(Dir() + "/access.log");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        n += line.startsWith(uri.toUtf8() + ' ') ? 1 : 0;
    return n;
}

QStringList NginxServer::Ranges(const QString& uri) const
{
    QFile f(Dir() + "/access.log");
    QStringList ranges;
    if (!f.open(QIODevice::ReadOnly))
        return ranges;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 4 && fields[0] == uri.toUtf8())
            ranges << QString::fromUtf8(fields[3]);
    }
    return ranges;
}

TinyProxy::TinyProxy(const QString& user, const QString& password)
{
    const QString dir = Dir();
    Launch(QStringLiteral("tinyproxy"), [&](quint16 port) {
        const QString conf = QStringLiteral(
            "Port %2\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
            "BasicAuth %3 %4\nLogFile \"%1/tinyproxy.log\"\nLogLevel Info\nPidFile \"%1/tinyproxy.pid\"\n")
            .arg(dir).arg(port).arg(user, password);
        WriteText(dir + "/tinyproxy.conf", conf);
        return QStringList{"-d", "-c", dir + "/tinyproxy.conf"};
    }, dir + "/tinyproxy.log");
}
