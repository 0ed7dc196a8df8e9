/*
 * Starts real server programs for tests on a free loopback port each and reads back what their
 * logs record. Every server constructor passes Launch a callback that takes the chosen port,
 * writes that server's config into its own folder and returns the command-line arguments. Launch
 * tries up to five ports and succeeds once the port accepts a connection; the destructor stops the
 * process. The nginx and lighttpd access logs are written as "uri status bytes [range]" lines,
 * which AccessLogLines splits and the Requests, BytesSent and Ranges methods count or sum. Squid
 * and dante logs are parsed into ProxyLogEntry values.
 */
#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QThread>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

// Listening on port 0 makes the kernel pick an unused port, which is freed again when probe is
// destroyed on return. Another process may take it before the server binds it, which Launch
// answers by trying a new port. If listen fails, serverPort gives 0.
quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// SIGTERM first, with m_stopMs for a clean exit, then SIGKILL and at most three more seconds, so a
// stuck server never outlives the test object.
PeerProcess::~PeerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(m_stopMs)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString PeerProcess::Log() const
{
    QFile f(m_logFile);
    // Empty when the log cannot be opened, for example before the server has created it.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void PeerProcess::SendSignal(int signal) const
{
    // Only a running process is signalled, so the pid of one that has ended is never used.
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), signal);
}

bool PeerProcess::Launch(const QString& program, const std::function<QStringList(quint16)>& configure, const QString& logFile,
                         int startMs)
{
    m_logFile = logFile;
    // Each attempt asks configure again with a new port, so the config file is rewritten for that
    // port. A process that does not start within 5 s ends Launch at once with false; after five
    // failed attempts it also returns false.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = FreeLoopbackPort();
        const QStringList args = configure(port);
        // Standard error goes to the test's own output; standard output stays with QProcess.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(startMs);
        // The loop also stops as soon as the process exits, for example when its port was taken,
        // so a dead server does not cost the whole startMs. Each round waits up to 200 ms to
        // connect plus 20 ms.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200)) {
                m_port = port;
                return true;
            }
            QThread::msleep(20);
        }
        // Leftover from a failed attempt is killed before the next port is tried, so only one
        // server process is ever owned.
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
    // False when the file cannot be opened or the write fails; the constructors do not check it,
    // and a bad config shows up as a server that never accepts.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

// The access-log lines of requests for `uri`, split at blanks: uri, status, bytes sent, and
// for nginx the Range header.
QList<QList<QByteArray>> AccessLogLines(const QString& path, const QString& uri)
{
    QList<QList<QByteArray>> lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray wanted = uri.toUtf8();
    // The final newline leaves an empty last piece, which fails the size check. Field 0 must equal
    // the uri exactly, so "/r1" does not count "/r12". Example: "/n.bin 200 3000000 -" gives the
    // fields /n.bin, 200, 3000000 and -.
    for (const QByteArray& line : f.readAll().split('\n')) {
        QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2 && fields[0] == wanted)
            lines << std::move(fields);
    }
    return lines;
}

qint64 SumBytesSent(const QList<QList<QByteArray>>& lines)
{
    qint64 sum = 0;
    for (const QList<QByteArray>& fields : lines)
        if (fields.size() >= 3)
            sum += fields[2].toLongLong();
    return sum;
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
        // daemon and master_process off keep nginx as the one foreground process QProcess started,
        // so terminate and kill reach the server itself. The bytes log format writes exactly the
        // fields AccessLogLines reads; $http_range is "-" when a request has no Range header. The
        // chained arg fills %1 with dir and %2 with the port, then %3 to %5 with root, extra and
        // listen.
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
        // -e points the early error log into the folder before the config is read.
        return QStringList{"-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"};
    }, dir + "/error.log");
}

QString NginxServer::Url(const QString& path) const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(Port()) + path;
}

qint64 NginxServer::BytesSent(const QString& uri) const
{
    // Body bytes only, so a HEAD probe adds 0 for each request it makes.
    return SumBytesSent(AccessLogLines(Dir() + "/access.log", uri));
}

int NginxServer::Requests(const QString& uri) const
{
    return int(AccessLogLines(Dir() + "/access.log", uri).size());
}

QStringList NginxServer::Ranges(const QString& uri) const
{
    QStringList ranges;
    for (const QList<QByteArray>& fields : AccessLogLines(Dir() + "/access.log", uri))
        ranges << (fields.size() >= 4 ? QString::fromUtf8(fields[3]) : QStringLiteral("-"));
    return ranges;
}

TinyProxy::TinyProxy(const QString& user, const QString& password)
{
    const QString dir = Dir();
    Launch(QStringLiteral("tinyproxy"), [&](quint16 port) {
        // dir fills %1 and the port %2, then user and password fill %3 and %4 of the BasicAuth
        // line.
        const QString conf = QStringLiteral(
            "Port %2\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
            "BasicAuth %3 %4\nLogFile \"%1/tinyproxy.log\"\nLogLevel Info\nPidFile \"%1/tinyproxy.pid\"\n")
            .arg(dir).arg(port).arg(user, password);
        WriteText(dir + "/tinyproxy.conf", conf);
        // -d keeps tinyproxy in the foreground so QProcess holds the server's own pid.
        return QStringList{"-d", "-c", dir + "/tinyproxy.conf"};
    }, dir + "/tinyproxy.log");
}

namespace {

QString RunText(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Empty on timeout, failure or no output, which the callers treat as failure.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString Quoted(const QString& path)
{
    // Wraps the path for sh in single quotes, each embedded quote written as '\''; for example a'b
    // becomes 'a'\''b'.
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

} // namespace

DantedServer::DantedServer(const QString& user, const QString& password)
{
    const QString dir = Dir();
    QString program = QStringLiteral("danted");
    QStringList prefix;
    // Without a user danted runs directly with no authentication. With one, the password is hashed
    // with openssl passwd -6 and the passwd, group and shadow files are bind-mounted over /etc
    // inside a private mount namespace made by unshare, so only danted sees the test user and the
    // host's /etc is unchanged.
    if (!user.isEmpty()) {
        const QString hash = RunText(QStringLiteral("openssl"), {"passwd", "-6", password});
        if (hash.isEmpty())
            return;
        // dante reads the test user's entry, and drops its privileges to nobody.
        WriteText(dir + "/passwd", QStringLiteral("root:x:0:0:root:/root:/bin/sh\n"
                                                  "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                                  "%1:x:4242:4242::/nonexistent:/usr/sbin/nologin\n").arg(user));
        WriteText(dir + "/group", QStringLiteral("root:x:0:\nnogroup:x:65534:\n%1:x:4242:\n").arg(user));
        WriteText(dir + "/shadow", QStringLiteral("%1:%2:19000:0:99999:7:::\n").arg(user, hash));
        // The shadow file, holding the hash, is readable by its owner only.
        QFile::setPermissions(dir + "/shadow", QFile::ReadOwner | QFile::WriteOwner);
        program = QStringLiteral("unshare");
        QString script;
        for (const char* name : {"passwd", "group", "shadow"})
            script += QStringLiteral("mount --bind %1 /etc/%2 && ").arg(Quoted(dir + '/' + name), QLatin1String(name));
        // sh -c takes the config path appended by the Launch callback as $0, so the script can end
        // with exec danted -f "$0".
        prefix = {"--mount", "--propagation", "private", "sh", "-c", script + "exec danted -f \"$0\"", };
    }
    Launch(program, [&](quint16 port) {
        // socksmethod becomes username when a user was given, none otherwise.
        const QString conf = QStringLiteral(
            "logoutput: %1/danted.log\n"
            "internal: 127.0.0.1 port = %2\n"
            "external: 127.0.0.1\n"
            "clientmethod: none\n"
            "socksmethod: %3\n"
            "user.privileged: root\n"
            "user.unprivileged: nobody\n"
            "client pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n  log: error connect disconnect\n}\n"
            "socks pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  command: connect\n  log: error connect disconnect\n}\n")
            .arg(dir).arg(port).arg(user.isEmpty() ? QStringLiteral("none") : QStringLiteral("username"));
        WriteText(dir + "/danted.conf", conf);
        if (prefix.isEmpty())
            return QStringList{"-f", dir + "/danted.conf"};
        return prefix + QStringList{dir + "/danted.conf"};
    }, dir + "/danted.log");
}

QList<ProxyLogEntry> DantedServer::Entries() const
{
    // "pass(1): tcp/connect [: username%alice@127.0.0.1.40000 127.0.0.1.1080 -> 127.0.0.1.40001 127.0.0.1.8080"
    // opens a relayed connection; "block(1): tcp/accept ]: ... authentication failed for user "x""
    // and "... no acceptable authentication method" are refusals.
    QList<ProxyLogEntry> entries;
    for (const QString& line : Log().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        ProxyLogEntry e;
        e.method = QStringLiteral("CONNECT");
        // A relayed connection becomes an entry with passed set; any other line is skipped unless
        // it is a blocked accept.
        if (line.contains(QLatin1String("tcp/connect [: "))) {
            // 15 is the length of "tcp/connect [: ", so the words start at the client address.
            const QStringList words = line.mid(line.indexOf(QLatin1String("tcp/connect [: ")) + 15).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.isEmpty())
                continue;
            const QString& client = words.first();
            const qsizetype at = client.indexOf(QLatin1Char('@'));
            if (at > 0 && client.contains(QLatin1Char('%'))) {
                e.scheme = client.left(client.indexOf(QLatin1Char('%')));
                e.user = client.mid(client.indexOf(QLatin1Char('%')) + 1, at - client.indexOf(QLatin1Char('%')) - 1);
            }
            QString target = words.last();
            const qsizetype dot = target.lastIndexOf(QLatin1Char('.'));
            if (dot > 0)
                target[dot] = QLatin1Char(':');
            e.target = target;
            e.passed = true;
            entries.append(e);
        } else if (line.contains(QLatin1String("block(")) && line.contains(QLatin1String("tcp/accept ]"))) {
            const qsizetype quote = line.indexOf(QLatin1String("for user \""));
            if (quote >= 0)
                e.user = line.mid(quote + 10).section(QLatin1Char('"'), 0, 0);
            entries.append(e);
        }
    }
    return entries;
}

SquidServer::SquidServer(Auth auth, const QString& user, const QString& password)
{
    const QString dir = Dir();
    QString helper;
    // Basic uses an apr1 htpasswd entry checked by basic_ncsa_auth; Ntlm runs the copied helper
    // script with the expected user and password; the remaining mode uses squid's ntlm_fake_auth.
    if (auth == Auth::Basic) {
        const QString hash = RunText(QStringLiteral("openssl"), {"passwd", "-apr1", password});
        if (hash.isEmpty())
            return;
        WriteText(dir + "/htpasswd", user + QLatin1Char(':') + hash + QLatin1Char('\n'));
        helper = QStringLiteral("auth_param basic program /usr/lib/squid/basic_ncsa_auth %1/htpasswd\n"
                                "auth_param basic children 2\nauth_param basic realm test\n").arg(dir);
    } else if (auth == Auth::Ntlm) {
        // A copy in the server's folder, which squid's unprivileged user can always read.
        const QString script = dir + "/ntlm_auth_helper.py";
        if (!QFile::copy(QStringLiteral(NTLM_AUTH_HELPER), script))
            return;
        helper = QStringLiteral("auth_param ntlm program /usr/bin/python3 %1 %2 %3\nauth_param ntlm children 2\n")
                     .arg(script, user, password);
    } else {
        helper = QStringLiteral("auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n");
    }
    // squid refuses to keep running as root; the folder becomes the unprivileged user's.
    QString program = QStringLiteral("squid");
    QStringList prefix;
    // As root, the folder is given to nobody and squid is started through setpriv with nobody's
    // uid and gid and no supplementary groups, so it can still write its logs there.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(dir.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return;
        program = QStringLiteral("setpriv");
        prefix = {QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                  "--clear-groups", "squid"};
    }
    m_stopMs = 15000; // squid finishes its open connections first
    // Log() reads access.log for this server, and squid gets 20 s to accept its first connection.
    Launch(program, [&](quint16 port) {
        // The log line: method, URL, authenticated user, status, and the client's answer to
        // the challenge (whose first word is the scheme).
        const QString conf = QStringLiteral(
            "http_port 127.0.0.1:%2\n"
            "pid_filename %1/squid.pid\n"
            "cache_log %1/cache.log\n"
            "logformat peer %rm %ru %un %>Hs %{Proxy-Authorization}>h\n"
            "access_log stdio:%1/access.log peer\n"
            "buffered_logs off\n"
            "cache_store_log none\n"
            "cache deny all\n"
            "cache_mem 8 MB\n"
            "coredump_dir %1\n"
            "netdb_filename none\n"
            "icp_port 0\nhtcp_port 0\n"
            "shutdown_lifetime 1 seconds\n"
            "%3"
            "acl authed proxy_auth REQUIRED\n"
            "http_access deny !localhost\n"
            "http_access allow authed\n"
            "http_access deny all\n")
            .arg(dir).arg(port).arg(helper);
        WriteText(dir + "/squid.conf", conf);
        // -N keeps squid in the foreground as the process Launch watches.
        return prefix + QStringList{"-N", "-f", dir + "/squid.conf"};
    }, dir + "/access.log", 20000);
}

QList<ProxyLogEntry> SquidServer::Entries() const
{
    QList<ProxyLogEntry> entries;
    for (const QString& line : Log().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Expected words: method, URL, user, status and the logged Proxy-Authorization value,
        // which squid writes percent-encoded as one word.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "-" lines are connections that closed before sending a request.
        if (words.size() < 5 || words[0] == QLatin1String("-"))
            continue;
        ProxyLogEntry e;
        e.method = words[0];
        e.target = words[1];
        e.user = words[2] == QLatin1String("-") ? QString() : QUrl::fromPercentEncoding(words[2].toUtf8());
        // After decoding, "NTLM%20TlRM..." becomes "NTLM TlRM..." and the scheme is its first
        // word, "NTLM"; "-" means the client sent no answer.
        const QString answer = QUrl::fromPercentEncoding(words[4].toUtf8());
        e.scheme = answer == QLatin1String("-") ? QString() : answer.section(QLatin1Char(' '), 0, 0);
        const int status = words[3].toInt();
        // Only 2xx and 3xx count as passed, so a 407 challenge or a 403 refusal is recorded as not
        // passed.
        e.passed = status >= 200 && status < 400;
        entries.append(e);
    }
    return entries;
}

namespace {

bool MakePrivateCa(const QString& dir)
{
    const QString ext = dir + "/server.ext";
    WriteText(ext, QStringLiteral("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"));
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Private Test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", dir + "/ca.key", "-out",
         dir + "/ca.pem"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", dir + "/server.key", "-out", dir + "/server.csr"},
        {"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days", "2",
         "-extfile", ext, "-out", dir + "/server.crt"},
    };
    for (const QStringList& args : steps) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), args);
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
    }
    return true;
}

} // namespace

LighttpdServer::LighttpdServer(const QString& root, const QString& redirectTarget, bool tls)
    : m_tls(tls)
{
    const QString dir = Dir();
    // Without a CA the server is never launched.
    if (tls && !MakePrivateCa(dir))
        return;
    Launch(QStringLiteral("lighttpd"), [&](quint16 port) {
        // root fills %1 and the port %2, then dir and the optional mod_openssl entry fill %3 and
        // %4. The access format writes uri, status and bytes, the fields AccessLogLines reads.
        QString conf = QStringLiteral(
            "server.modules = (\"mod_redirect\", \"mod_accesslog\"%4)\n"
            "server.document-root = \"%1\"\n"
            "server.bind = \"127.0.0.1\"\n"
            "server.port = %2\n"
            "server.errorlog = \"%3/error.log\"\n"
            "accesslog.filename = \"%3/access.log\"\n"
            "accesslog.format = \"%U %>s %b\"\n"
            "mimetype.assign = (\"\" => \"application/octet-stream\")\n")
            .arg(root).arg(port).arg(dir, tls ? QStringLiteral(", \"mod_openssl\"") : QString());
        // /r1 redirects to /r2, /r2 to /r3 and /r3 to the target, each with 302, so a request for
        // /r1 takes three redirections.
        if (!redirectTarget.isEmpty())
            conf += QStringLiteral("url.redirect = (\"^/r1$\" => \"/r2\", \"^/r2$\" => \"/r3\", \"^/r3$\" => \"%1\")\n"
                                   "url.redirect-code = 302\n").arg(redirectTarget);
        if (tls)
            conf += QStringLiteral("ssl.engine = \"enable\"\nssl.pemfile = \"%1/server.crt\"\nssl.privkey = \"%1/server.key\"\n").arg(dir);
        WriteText(dir + "/lighttpd.conf", conf);
        // -D keeps lighttpd in the foreground as the process Launch watches.
        return QStringList{"-D", "-f", dir + "/lighttpd.conf"};
    }, dir + "/error.log");
}

QString LighttpdServer::Url(const QString& path) const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(Port()) + path;
}

// lighttpd writes its access log on SIGHUP.
QList<QList<QByteArray>> LighttpdServer::LogLines(const QString& uri) const
{
    // Each call sends one signal and waits 200 ms so the lines are on disk before the file is
    // read.
    SendSignal(SIGHUP);
    QThread::msleep(200);
    return AccessLogLines(Dir() + "/access.log", uri);
}

int LighttpdServer::Requests(const QString& uri) const
{
    return int(LogLines(uri).size());
}

qint64 LighttpdServer::BytesSent(const QString& uri) const
{
    return SumBytesSent(LogLines(uri));
}

PythonHttpServer::PythonHttpServer(const QString& root)
{
    const QString dir = Dir();
    // The server logs every request to its standard error.
    Launch(QStringLiteral("sh"), [&](quint16 port) {
        // The sh wrapper only appends python's standard error to requests.log; exec makes python
        // take over sh's pid, so terminate and SendSignal reach the server. -u writes each log
        // line at once. The port, root and log path arrive as $1 to $3.
        return QStringList{"-c", "exec python3 -u -m http.server \"$1\" --bind 127.0.0.1 --directory \"$2\" 2>>\"$3\"", "sh",
                           QString::number(port), root, dir + "/requests.log"};
    }, dir + "/requests.log");
}

QString PythonHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(Port()) + path;
}

QStringList PythonHttpServer::Methods(const QString& uri) const
{
    QStringList methods;
    // A method is listed when the line holds the quoted request, such as `"HEAD /n.bin `; the
    // trailing space keeps "/n.bin" from matching "/n.bin2". The list follows the log's order.
    for (const QString& line : Log().split(QLatin1Char('\n'))) {
        for (const char* method : {"GET", "HEAD"})
            if (line.contains(QStringLiteral("\"%1 %2 ").arg(QLatin1String(method), uri)))
                methods << QLatin1String(method);
    }
    return methods;
}
