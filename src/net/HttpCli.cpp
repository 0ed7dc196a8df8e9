#include "HttpCli.h"

#include "common/Log.h"
#include "platform/RegularFile.h"

#include <QAuthenticator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace {

} // namespace

quint16 ProxyPortNumber(const QString& text, quint16 fallback)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    return ok && port > 0 && port < 65536 ? quint16(port) : fallback;
}

namespace {

QNetworkProxy ProxyFor(const THttpCli& c)
{
    if (!c.SocksServer.isEmpty()) {
        QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, c.SocksServer, ProxyPortNumber(c.SocksPort, 1080));
        if (c.ProxyAuth != THttpAuth::httpAuthNone) {
            proxy.setUser(c.Username);
            proxy.setPassword(c.Password);
        }
        return proxy;
    }
    if (!c.Proxy.isEmpty()) {
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, c.Proxy, ProxyPortNumber(c.ProxyPort, 80));
        if (c.ProxyAuth != THttpAuth::httpAuthNone) {
            proxy.setUser(c.Username);
            proxy.setPassword(c.Password);
        }
        return proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// Errors that only describe the HTTP status of an answer that did arrive.
bool IsStatusError(QNetworkReply::NetworkError e)
{
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
        || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The extra trust of the environment, read again only when the variables change.
struct ExtraTrust {
    QByteArray file, dir;
    QList<QSslCertificate> certificates;
};

} // namespace

namespace {
// A certificate bundle is a few hundred KiB; the system's whole store is well under this.
constexpr qint64 kMaxRootFileSize = 4 * 1024 * 1024;
} // namespace

QList<QSslCertificate> THttpCli::ExtraCaCertificates()
{
    static ExtraTrust cache;
    static bool loaded = false;
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    const QByteArray dir = qgetenv("SSL_CERT_DIR");
    if (loaded && file == cache.file && dir == cache.dir)
        return cache.certificates;
    QList<QSslCertificate> certificates;
    // Each file through the guarded reader the signature checks use: a pipe or a device named
    // there is skipped with a log line, never waited on.
    const auto read = [&certificates](const QString& path) {
        QByteArray bytes;
        QString reason;
        if (ReadRegularFile(path, kMaxRootFileSize, bytes, reason))
            certificates += QSslCertificate::fromData(bytes, QSsl::Pem);
        else
            WriteLog(QStringLiteral("HTTPS root skipped: ") + path + QStringLiteral(": ") + reason);
    };
    if (!file.isEmpty())
        read(QFile::decodeName(file));
    // Like OpenSSL, a list of folders separated by ":"; every file in them is read as PEM, which
    // takes both the hashed links c_rehash makes and plain *.pem / *.crt files.
    for (const QByteArray& folder : dir.split(':')) {
        if (folder.isEmpty())
            continue;
        const QDir d(QFile::decodeName(folder));
        for (const QFileInfo& entry : d.entryInfoList(QDir::Files | QDir::System | QDir::Readable))
            read(entry.filePath());
    }
    cache = {file, dir, certificates};
    loaded = true;
    return certificates;
}

THttpCli::THttpCli(QNetworkAccessManager* manager, QObject* parent)
    : QObject(parent), m_manager(manager), m_connectTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &THttpCli::ConnectTimedOut);
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply* r, QAuthenticator* auth) {
                // Offer the credentials once; a second challenge means they were refused.
                if (r != m_reply || ServerAuth == THttpAuth::httpAuthNone || m_serverAuthTried)
                    return;
                m_serverAuthTried = true;
                auth->setUser(Username);
                auth->setPassword(Password);
            });
}

THttpCli::~THttpCli()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QString THttpCli::DocName() const
{
    return QUrl(m_location.isEmpty() ? URL : m_location).fileName();
}

void THttpCli::GetASync()
{
    if (m_reply)
        Abort();
    ++m_generation;
    m_status = 0;
    m_reason.clear();
    m_contentLength = -1;
    m_acceptRanges.clear();
    m_contentRangeBegin = -1;
    m_contentRangeTotal = -1;
    m_location = URL;
    m_validator.clear();
    m_errorText.clear();
    m_serverAuthTried = false;
    m_connectTimedOut = false;

    QNetworkRequest request{QUrl(URL)};
    // Parts need connections of their own; HTTP/2 would put them all on one.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Byte ranges only make sense for the bytes as stored; never let a compressed encoding in.
    request.setRawHeader("Accept-Encoding", "identity");
    m_requestedBegin = RangeBegin;
    if (RangeBegin >= 0) {
        QByteArray range = "bytes=" + QByteArray::number(qlonglong(RangeBegin)) + '-';
        if (RangeEnd >= 0)
            range += QByteArray::number(qlonglong(RangeEnd));
        request.setRawHeader("Range", range);
        if (!IfRange.isEmpty())
            request.setRawHeader("If-Range", IfRange.toLatin1());
    }
    RangeBegin = -1;
    RangeEnd = -1;
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        const QList<QSslCertificate> extra = ExtraCaCertificates();
        if (!extra.isEmpty()) {
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.addCaCertificates(extra);
            request.setSslConfiguration(conf);
        }
    }

    m_manager->setProxy(ProxyFor(*this));
    QNetworkReply* reply = HeadOnly ? m_manager->head(request) : m_manager->get(request);
    m_reply = reply;
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, &THttpCli::HeaderEnd);
    connect(reply, &QNetworkReply::readyRead, this, &THttpCli::ReadData);
    connect(reply, &QNetworkReply::finished, this, &THttpCli::Finished);
    connect(reply, &QNetworkReply::redirected, this, &THttpCli::Redirected);
    if (ConnectTimeoutMs > 0) {
        // Once the request is on its way the connection stands; a silent server is the
        // transfer's stall watchdog's business.
        connect(reply, &QNetworkReply::requestSent, m_connectTimer, &QTimer::stop);
        connect(reply, &QNetworkReply::metaDataChanged, m_connectTimer, &QTimer::stop);
        m_connectTimer->start(ConnectTimeoutMs);
    }
}

void THttpCli::ConnectTimedOut()
{
    if (!m_reply)
        return;
    m_connectTimedOut = true;
    // Ends through Finished() like any other failure.
    m_reply->abort();
}

QString THttpCli::ProxyText() const
{
    const QNetworkProxy proxy = ProxyFor(*this);
    if (proxy.type() == QNetworkProxy::NoProxy)
        return QStringLiteral("none");
    return (proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5 ") : QStringLiteral("http "))
        + proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
}

void THttpCli::Abort()
{
    m_connectTimer->stop();
    m_finishPending = false;
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(this, [this, generation] {
        if (generation == m_generation && OnRequestDone)
            OnRequestDone(*this, int(QNetworkReply::OperationCanceledError));
    }, Qt::QueuedConnection);
}

void THttpCli::HeaderEnd()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_status = status.isValid() ? status.toInt() : 0;
    // A redirection that the manager is about to follow is not the answer yet.
    if (IsRedirect(m_status) && reply->hasRawHeader("Location"))
        return;
    ReadAnswer(reply);
    if (OnHeaderEnd)
        OnHeaderEnd(*this);
}

void THttpCli::ReadAnswer(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_status = status.isValid() ? status.toInt() : 0;
    m_reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    m_contentLength = length.isValid() ? length.toLongLong() : -1;
    m_acceptRanges = QString::fromLatin1(reply->rawHeader("Accept-Ranges"));
    m_contentRangeBegin = -1;
    m_contentRangeTotal = -1;
    const QByteArray range = reply->rawHeader("Content-Range").trimmed();
    if (range.startsWith("bytes ")) {
        bool ok = false;
        const qlonglong begin = range.mid(6, range.indexOf('-') - 6).trimmed().toLongLong(&ok);
        if (ok)
            m_contentRangeBegin = begin;
        const qsizetype slash = range.indexOf('/');
        const qlonglong total = slash > 0 ? range.mid(slash + 1).trimmed().toLongLong(&ok) : -1;
        if (slash > 0 && ok && total >= 0)
            m_contentRangeTotal = total;
    }
    m_location = reply->url().toString();
    // A weak ETag may not be used in If-Range; the date serves then.
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        m_validator = QString::fromLatin1(etag);
    else
        m_validator = QString::fromLatin1(reply->rawHeader("Last-Modified").trimmed());
}

void THttpCli::ReadData()
{
    const quint64 generation = m_generation;
    // An aborted reply is closed and has nothing more to read.
    while (m_reply && generation == m_generation && m_reply->isOpen()) {
        if (OnMayRead && !OnMayRead(*this))
            break;
        // The reply keeps the blocks its network thread handed over; asking for exactly what it
        // holds gives the block itself when it holds one, which is the usual case as every block
        // is read when it is announced. Only blocks that piled up are joined (one copy).
        const qint64 available
            = std::min<qint64>(m_reply->bytesAvailable(), std::max<std::int64_t>(ReadBufferSize, 16 * 1024));
        if (available <= 0)
            break;
        QByteArray chunk = m_reply->read(available);
        if (chunk.isEmpty())
            break;
        if (OnDocData)
            OnDocData(*this, std::move(chunk));
    }
}

void THttpCli::ResumeReading()
{
    if (!m_reply)
        return;
    if (m_finishPending)
        Finished();
    else
        ReadData();
}

void THttpCli::Redirected(const QUrl& url)
{
    m_location = url.toString();
    if (OnLocationChange)
        OnLocationChange(*this);
}

void THttpCli::Finished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // Data may still sit in the reply when finished arrives.
    ReadData();
    if (reply != m_reply)
        return;
    if (reply->bytesAvailable() > 0 && OnMayRead && !OnMayRead(*this)) {
        m_finishPending = true;
        return;
    }
    m_finishPending = false;
    m_reply = nullptr;
    m_connectTimer->stop();
    disconnect(reply, nullptr, this, nullptr);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The answer that ended the request is the one to judge, whatever came before it.
    if (status.isValid())
        ReadAnswer(reply);
    const QNetworkReply::NetworkError error = reply->error();
    int err = int(error);
    if (error == QNetworkReply::NoError || (status.isValid() && IsStatusError(error))) {
        err = 0;
    } else if (m_connectTimedOut) {
        err = int(QNetworkReply::TimeoutError);
        const QUrl url(URL);
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const QString server = url.host() + QLatin1Char(':') + QString::number(url.port(tls ? 443 : 80));
        m_errorText = QStringLiteral("no connection to %1 within %2 ms")
                          .arg(ProxyFor(*this).type() == QNetworkProxy::NoProxy ? server : QStringLiteral("the proxy ") + ProxyText(),
                               QString::number(ConnectTimeoutMs));
    } else {
        m_errorText = reply->errorString();
    }
    reply->deleteLater();
    if (OnRequestDone)
        OnRequestDone(*this, err);
}
