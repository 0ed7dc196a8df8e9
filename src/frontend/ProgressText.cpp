/*
 * Turns download figures into the progress bar's position and its captions, clamping negative or
 * unknown values to zero.
 */
#include "ProgressText.h"

#include <algorithm>

int ProgressPosition(double percentDone)
{
    // int() truncates toward zero: 45.9 gives 45, and -0.5 gives 0.
    const int position = int(percentDone);
    return position > 0 ? position : 0;
}

QString ProgressCaption(int position)
{
    return QString::number(position) + QLatin1Char('%');
}

QString SpeedCaption(std::int64_t received, std::int64_t contentLength, double bitsPerMs, const QString& speedWord,
                     const QLocale& locale)
{
    QLocale plain = locale;
    // With grouping off, 1234.5 shows as 1234.50 rather than 1,234.50.
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    // A size not known yet (0, or -1 before any answer) shows as 0.00.
    auto mb = [&](std::int64_t bytes) { return plain.toString(double(bytes > 0 ? bytes : 0) / 1024.0 / 1024.0, 'f', 2); };
    // bitsPerMs / 8 is bytes per millisecond, which equals thousands of bytes per second: 800
    // shows as 100.00.
    return QStringLiteral(" %1 MB of %2 MB ").arg(mb(received), mb(contentLength)) + speedWord
         + QStringLiteral(" %1 KB/S").arg(plain.toString(std::max(bitsPerMs, 0.0) / 8.0, 'f', 2));
}
