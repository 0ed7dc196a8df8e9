#pragma once
// The texts of the window's progress display.
#include <QLocale>
#include <QString>
#include <cstdint>

// The bar's position for a percentage: truncated, never below 0.
int ProgressPosition(double percentDone);
// "45%".
QString ProgressCaption(int position);
// " 1.50 MB of 10.00 MB Speed: 100.00 KB/S": the amount received and the remote size in MiB, the
// speed (bits per millisecond) in KB/s, each with two decimals and the locale's decimal
// separator, never with digit grouping.
QString SpeedCaption(std::int64_t received, std::int64_t contentLength, double bitsPerMs, const QString& speedWord,
                     const QLocale& locale = QLocale());
