/*
 * Builds the report URLs from a base taken from an environment variable or a built-in default,
 * with trailing slashes removed so each appended path never yields a doubled slash.
 */
#include "report/StatsEndpoint.h"

#include <QByteArray>

QString DefaultStatsBaseUrl()
{
    return QStringLiteral("http://stats.norvik.invalid");
}

QString StatsBaseUrl()
{
    QString base = qEnvironmentVariable("NORVIK_STATS_URL").trimmed();
    if (base.isEmpty())
        base = DefaultStatsBaseUrl();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString DownloadReportUrl()
{
    return StatsBaseUrl() + QStringLiteral("/downloader.php?");
}

QString ProductListReportUrl()
{
    return StatsBaseUrl() + QStringLiteral("/special/universal_sw.php?");
}
