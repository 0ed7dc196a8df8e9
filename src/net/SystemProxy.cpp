#include "SystemProxy.h"

#include <QUrl>

QString ReadSystemProxyText()
{
    QString text = qEnvironmentVariable("http_proxy");
    if (text.trimmed().isEmpty())
        text = qEnvironmentVariable("HTTP_PROXY");
    text = text.trimmed();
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
    PickProxyForProtocol(ReadSystemProxyText(), Protocol, Host, Port);
}
