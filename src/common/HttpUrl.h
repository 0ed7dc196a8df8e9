#pragma once
// The one rule for every URL the programs fetch or post to (product lists, installers, reports):
// only http and https with a host. Anything else (file:, ftp:, data:, a bare path, an empty
// text) would let a product list or a command line read local files or reach other services.
#include <QString>

// Empty when `url` may be fetched; otherwise why not, in words fit for a log line.
QString HttpUrlProblem(const QString& url);

inline bool IsHttpUrl(const QString& url) { return HttpUrlProblem(url).isEmpty(); }
