#include "SystemProxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

namespace {

// Whether no_proxy exempts `host`: "*", a host itself, or a domain it lies in ("lan", ".lan").
bool NoProxyFor(const QString& host)
{
    QString list = qEnvironmentVariable("no_proxy");
    if (list.isEmpty())
        list = qEnvironmentVariable("NO_PROXY");
    for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (host.compare(entry, Qt::CaseInsensitive) == 0 || host.endsWith(QLatin1Char('.') + entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Two forms of http_proxy that Qt's system support does not read: "socks5h://" (names resolved
// by the proxy) and a bare "host:port" without a scheme. They are taken as written, with
// no_proxy applied to the request's host.
QNetworkProxy EnvironmentFallback(const QUrl& target)
{
    QString text = qEnvironmentVariable("http_proxy").trimmed();
    if (text.isEmpty())
        text = qEnvironmentVariable("HTTP_PROXY").trimmed();
    if (text.isEmpty() || (!target.host().isEmpty() && NoProxyFor(target.host())))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const bool bare = !text.contains(QLatin1String("://"));
    const QUrl url(bare ? QStringLiteral("http://") + text : text);
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    if (bare)
        return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(80)));
    if (url.scheme().compare(QLatin1String("socks5h"), Qt::CaseInsensitive) == 0)
        return QNetworkProxy(QNetworkProxy::Socks5Proxy, url.host(), quint16(url.port(1080)));
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// The first usable proxy Qt's system support names for `url`; NoProxy when it says "direct".
QNetworkProxy ProxyFor(const QString& url)
{
    const QUrl target(url.isEmpty() ? QStringLiteral("http://") : url);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
    for (QNetworkProxy p : proxies) {
        if ((p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::Socks5Proxy) && !p.hostName().isEmpty()) {
            // A proxy URL without a port leaves it 0; the kinds' usual ports apply.
            if (p.port() == 0)
                p.setPort(p.type() == QNetworkProxy::Socks5Proxy ? 1080 : 80);
            return p;
        }
        if (p.type() == QNetworkProxy::NoProxy)
            break;
    }
    return EnvironmentFallback(target);
}

// A host name as it appears before ":port": an IPv6 address in brackets.
QString HostText(const QString& host)
{
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

} // namespace

QString ReadSystemProxyText(const QString& url)
{
    const QNetworkProxy proxy = ProxyFor(url);
    if (proxy.type() == QNetworkProxy::NoProxy)
        return {};
    return HostText(proxy.hostName()) + QLatin1Char(':') + QString::number(proxy.port());
}

void PickProxyForProtocol(const QString& text, const QString& Protocol, QString& Host, QString& Port)
{
    Host.clear();
    Port = QStringLiteral("0");
    if (text.isEmpty())
        return;
    QString rest = text;
    const QString key = Protocol + QLatin1Char('=');
    const qsizetype at = rest.indexOf(key, 0, Qt::CaseSensitive);
    if (at >= 0) {
        rest = rest.mid(at + key.size());
        const qsizetype semi = rest.indexOf(QLatin1Char(';'));
        if (semi >= 0)
            rest.truncate(semi);
    }
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    Host = rest.left(colon);
    Port = rest.mid(colon + 1);
}

void GetSystemProxy(const QString& Protocol, QString& Host, QString& Port, const QString& url)
{
    // Host and port come straight from the proxy Qt found: a "host:port" text cut at its first
    // ":" would break an IPv6 host, and it has no room for the kind of proxy, which travels in
    // the host text instead ("socks5://host"), as configured proxies write it.
    Q_UNUSED(Protocol);
    Host.clear();
    Port = QStringLiteral("0");
    const QNetworkProxy proxy = ProxyFor(url);
    if (proxy.type() == QNetworkProxy::NoProxy)
        return;
    Host = HostText(proxy.hostName());
    if (proxy.type() == QNetworkProxy::Socks5Proxy)
        Host.prepend(QStringLiteral("socks5://"));
    Port = QString::number(proxy.port());
}
