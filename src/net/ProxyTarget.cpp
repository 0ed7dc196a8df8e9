#include "ProxyTarget.h"

#include <QUrl>

TProxyTarget TProxyTarget::FromSettings(const QString& HostText, const QString& PortText)
{
    TProxyTarget target;
    const QString text = HostText.trimmed();
    if (text.isEmpty())
        return target;
    // QUrl reads the host of "name", "name:port" and "scheme://name:port/" alike once a scheme is there.
    const bool hasScheme = text.contains(QLatin1String("://"));
    const QUrl url(hasScheme ? text : QStringLiteral("http://") + text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()) {
        // Not a host QUrl accepts; hand it on unchanged and let the connection attempt fail.
        target.kind = Kind::Http;
        target.Host = text;
        target.Port = PortText;
        return target;
    }
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        target.kind = Kind::Socks5;
    else
        target.kind = Kind::Http;
    target.Host = url.host();
    target.Port = PortText.trimmed();
    if (target.Port.isEmpty() && url.port() > 0)
        target.Port = QString::number(url.port());
    return target;
}
