#include "SystemProxy.h"

#include <QUrl>

namespace {

QString EnvironmentProxy()
{
    QString text = qEnvironmentVariable("http_proxy");
    if (text.trimmed().isEmpty())
        text = qEnvironmentVariable("HTTP_PROXY");
    return text.trimmed();
}

// "socks5://host:port" (or socks5h): the SOCKS5 proxy of the environment, else an empty URL.
QUrl EnvironmentSocksProxy()
{
    const QUrl url(EnvironmentProxy());
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")))
        return url;
    return {};
}

} // namespace

QString ReadSystemProxyText()
{
    QString text = EnvironmentProxy();
    if (text.isEmpty())
        return {};
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url.host() + QLatin1Char(':') + QString::number(url.port(80));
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

void GetSystemProxy(const QString& Protocol, QString& Host, QString& Port)
{
    // The "host:port" text has no room for the kind of proxy; a SOCKS5 proxy would be spoken to
    // as an HTTP one. Its kind travels in the host text instead, as configured proxies write it.
    const QUrl socks = EnvironmentSocksProxy();
    if (!socks.isEmpty()) {
        Host = QStringLiteral("socks5://") + socks.host();
        Port = QString::number(socks.port(1080));
        return;
    }
    PickProxyForProtocol(ReadSystemProxyText(), Protocol, Host, Port);
}
