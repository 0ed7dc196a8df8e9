/*
 * Opens a direct TCP connection to the proxy, sends CONNECT for the target, and walks an NTLM
 * handshake as a three-step state machine: a plain request, then a Negotiate message, then an
 * Authenticate message answering the proxy's challenge. ReadAnswer parses each answer's head and
 * skips its body. Answered then picks the next step or an outcome. When the proxy will close, the
 * socket is replaced and the pending authorization goes out on the new connection. One single-shot
 * deadline covers the whole check, and Done reports at most once per Start, on a queued call.
 */
#include "TunnelCheck.h"
#include "NtlmMessages.h"

#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTcpSocket>

namespace {

constexpr qsizetype MaxHeadBytes = 64 * 1024;

bool IsNtlm(const QByteArray& challenge)
{
    // Matches "NTLM" alone or followed by a space, in any case; "NTLMv2" and "Negotiate" do not
    // match.
    return challenge.size() >= 4 && challenge.left(4).compare("NTLM", Qt::CaseInsensitive) == 0
           && (challenge.size() == 4 || challenge[4] == ' ');
}

QString Schemes(const QList<QByteArray>& challenges)
{
    QStringList names;
    for (const QByteArray& c : challenges)
        names.append(QString::fromLatin1(c.split(' ').value(0)));
    return names.isEmpty() ? QStringLiteral("nothing") : names.join(QStringLiteral(", "));
}

} // namespace

TTunnelCheck::TTunnelCheck(Settings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        Done(Outcome::Undecided, QStringLiteral("no answer from the proxy within %1 ms").arg(m_settings.deadlineMs));
    });
}

TTunnelCheck::~TTunnelCheck()
{
    if (m_socket) {
        // Disconnecting first keeps abort's signals away from a check being destroyed; the
        // unique_ptr then deletes the socket.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void TTunnelCheck::Start()
{
    m_finished = false;
    m_cancelled = false;
    m_step = Step::Plain;
    m_pending.clear();
    m_deadline.start(m_settings.deadlineMs);
    Connect();
}

void TTunnelCheck::Cancel()
{
    m_finished = true;
    m_cancelled = true;
    m_deadline.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void TTunnelCheck::Connect()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        // This may run inside one of the old socket's own events.
        m_socket.release()->deleteLater();
    }
    m_buffer.clear();
    m_bodyLeft = -1;
    m_socket = std::make_unique<QTcpSocket>();
    // NoProxy makes the socket reach the proxy host directly, not through the application's proxy
    // setting.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket.get(), &QTcpSocket::connected, this, [this] {
        // On the first connection m_pending is empty and a plain CONNECT goes out; after a
        // reconnect it carries the Negotiate message.
        const QByteArray authorization = m_pending;
        m_pending.clear();
        SendConnect(authorization);
    });
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &TTunnelCheck::ReadAnswer);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A proxy that closes after a complete answer is handled where the answer is read.
        if (m_socket && m_socket->error() == QAbstractSocket::RemoteHostClosedError && m_bodyLeft < 0 && m_buffer.isEmpty()
            && m_step != Step::Plain)
            return Done(Outcome::Refused, QStringLiteral("the proxy closed the connection in the middle of the NTLM handshake"));
        Done(Outcome::Undecided, QStringLiteral("connection to the proxy failed: ") + (m_socket ? m_socket->errorString() : QString()));
    });
    m_socket->connectToHost(m_settings.proxyHost, m_settings.proxyPort);
}

void TTunnelCheck::SendConnect(const QByteArray& authorization)
{
    QString target = m_settings.targetHost;
    // A bare IPv6 target gets brackets, so "::1" with port 443 becomes "[::1]:443"; a name or an
    // already bracketed host is used as is.
    if (target.contains(QLatin1Char(':')) && !target.startsWith(QLatin1Char('[')))
        target = QLatin1Char('[') + target + QLatin1Char(']');
    const QByteArray authority = target.toUtf8() + ':' + QByteArray::number(m_settings.targetPort);
    // Keep-Alive asks the proxy to keep the connection open, because an NTLM handshake
    // authenticates one connection.
    QByteArray request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nProxy-Connection: Keep-Alive\r\n";
    if (!authorization.isEmpty())
        request += "Proxy-Authorization: " + authorization + "\r\n";
    request += "\r\n";
    m_socket->write(request);
}

void TTunnelCheck::ReadAnswer()
{
    if (!m_socket || m_finished)
        return;
    m_buffer += m_socket->readAll();
    if (m_bodyLeft < 0) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > MaxHeadBytes)
                Done(Outcome::Undecided, QStringLiteral("the proxy's answer has no end of header"));
            return;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        // Takes the second word of the status line: "HTTP/1.1 407 Proxy Authentication Required"
        // gives 407. Anything unparsable gives 0, which Answered treats as an unknown status.
        m_status = statusLine.value(1).toInt();
        const bool http10 = statusLine.value(0) == "HTTP/1.0";
        m_challenges.clear();
        // HTTP/1.0 closes unless a header says keep-alive. A later Connection or Proxy-Connection
        // header overrides an earlier one.
        m_willClose = http10;
        qint64 length = -1;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "proxy-authenticate")
                m_challenges.append(value);
            else if (name == "content-length")
                length = value.toLongLong();
            else if (name == "connection" || name == "proxy-connection")
                m_willClose = value.compare("close", Qt::CaseInsensitive) == 0
                              || (http10 && value.compare("keep-alive", Qt::CaseInsensitive) != 0);
        }
        if (m_status == 200)
            length = 0; // the tunnel's bytes follow
        // A missing or negative Content-Length means the body runs until close: nothing is
        // skipped, and the next step has to reconnect.
        if (length < 0) {
            // The body runs to the end of the connection.
            m_willClose = true;
            length = 0;
        }
        m_bodyLeft = length;
    }
    // The body may arrive over several reads: with Content-Length 100 and 40 bytes buffered, 40
    // are dropped and 60 wait for the next readyRead.
    const qint64 skip = std::min<qint64>(m_bodyLeft, m_buffer.size());
    m_buffer.remove(0, skip);
    m_bodyLeft -= skip;
    if (m_bodyLeft > 0)
        return;
    m_bodyLeft = -1;
    Answered(m_status, m_challenges, m_willClose);
}

void TTunnelCheck::Answered(int status, const QList<QByteArray>& challenges, bool willClose)
{
    const QString user = m_settings.user;
    if (status == 200)
        return Done(Outcome::Open, m_step == Step::Plain ? QStringLiteral("the proxy opens tunnels without credentials")
                                                         : QStringLiteral("the proxy opened the tunnel for ") + user);
    if (status != 407)
        return Done(Outcome::Undecided, QStringLiteral("the proxy answered the tunnel request with status %1").arg(status));

    QByteArray ntlm;
    bool offered = false;
    // With several NTLM challenges, the last one's token wins; a bare "NTLM" leaves the token
    // empty.
    for (const QByteArray& c : challenges) {
        if (IsNtlm(c)) {
            offered = true;
            ntlm = c.mid(5).trimmed();
        }
    }
    switch (m_step) {
    case Step::Plain:
        if (!offered)
            return Done(Outcome::Undecided, QStringLiteral("the proxy asks for ") + Schemes(challenges));
        if (user.isEmpty())
            return Done(Outcome::Refused, QStringLiteral("the proxy asks for NTLM and no user is set"));
        m_step = Step::Negotiate;
        m_pending = "NTLM " + ntlm::NegotiateMessage().toBase64();
        // A proxy that closes after the 407 needs a new connection, so the Negotiate message waits
        // in m_pending until it is up.
        if (willClose) {
            Connect();
        } else {
            const QByteArray authorization = m_pending;
            m_pending.clear();
            SendConnect(authorization);
        }
        return;
    case Step::Negotiate: {
        if (!offered || ntlm.isEmpty())
            return Done(Outcome::Refused, QStringLiteral("the proxy sent no NTLM challenge"));
        const std::optional<ntlm::Challenge> challenge = ntlm::DecodeChallenge(QByteArray::fromBase64(ntlm));
        if (!challenge)
            return Done(Outcome::Refused, QStringLiteral("the proxy's NTLM challenge cannot be decoded"));
        // The Authenticate message has to go on the connection that carried the challenge, so a
        // closing proxy ends the check.
        if (willClose)
            return Done(Outcome::Refused, QStringLiteral("the proxy closes the connection in the middle of the NTLM handshake"));
        QByteArray nonce(8, '\0');
        QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
        const ntlm::Credentials credentials{user, m_settings.password, QSysInfo::machineHostName().toUpper()};
        m_step = Step::Authenticate;
        SendConnect("NTLM " + ntlm::AuthenticateMessage(*challenge, credentials, nonce, ntlm::FileTimeNow()).toBase64());
        return;
    }
    case Step::Authenticate:
        return Done(Outcome::Refused, QStringLiteral("the proxy refused the NTLM credentials of ") + user);
    }
}

void TTunnelCheck::Done(Outcome outcome, const QString& detail)
{
    // Only the first outcome counts: the timer, socket errors and answers can each reach this.
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // The call is queued so OnDone never runs inside Start or a socket signal. With this as
    // context, the call is dropped if the check is destroyed first, and m_cancelled is read only
    // when it runs.
    QMetaObject::invokeMethod(this, [this, outcome, detail] {
        if (!m_cancelled && OnDone)
            OnDone(outcome, detail);
    }, Qt::QueuedConnection);
}
