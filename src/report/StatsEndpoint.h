#pragma once
// Where the usage reports go.
#include <QString>

// The base URL of the statistics endpoint, without a trailing "/": $NORVIK_STATS_URL when set
// and not blank, otherwise the built-in default.
QString StatsBaseUrl();

// The built-in base URL. Its host is a reserved name that never resolves, so a build that has
// not been given the real endpoint sends nothing anywhere.
QString DefaultStatsBaseUrl();

// The download report's URL: the base URL followed by "/downloader.php?".
QString DownloadReportUrl();

// The product list report's URL: the base URL followed by "/special/universal_sw.php?".
QString ProductListReportUrl();
