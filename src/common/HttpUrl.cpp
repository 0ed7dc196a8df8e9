/*
 * Checks a URL text step by step and returns the first reason it fails, or an empty string when it
 * passes.
 */
#include "HttpUrl.h"

#include <QUrl>

QString HttpUrlProblem(const QString& url)
{
    if (url.trimmed().isEmpty())
        return QStringLiteral("the URL is empty");
    const QUrl parsed(url);
    // Checked before the scheme, so malformed text reports the parser's own error.
    if (!parsed.isValid())
        return QStringLiteral("the URL cannot be read: ") + parsed.errorString();
    // QUrl keeps schemes in lower case.
    const QString scheme = parsed.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return scheme.isEmpty() ? QStringLiteral("the URL has no scheme; only http and https are fetched")
                                : QStringLiteral("the scheme \"") + scheme + QStringLiteral("\" is not fetched; only http and https are");
    // Rejects e.g. "http:/path", which parses with a scheme but no host.
    if (parsed.host().isEmpty())
        return QStringLiteral("the URL names no host");
    return {};
}
