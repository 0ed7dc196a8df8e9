#include "CommandLineSplit.h"

namespace {

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QStringList SplitCommandLine(const QString& text)
{
    QStringList args;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (true) {
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i >= n)
            break;

        // One argument: it ends at a blank outside quotes or at the end of the text. An argument
        // made only of quotes ("") is still an argument, so it is added even when empty.
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(text[i]))) {
            const QChar c = text[i];
            if (c == QLatin1Char('\\')) {
                qsizetype slashes = 0;
                while (i < n && text[i] == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && text[i] == QLatin1Char('"')) {
                    arg.append(QString(slashes / 2, QLatin1Char('\\')));
                    if (slashes % 2 == 1) {
                        arg.append(QLatin1Char('"'));
                        ++i;
                    }
                    // With an even count the quote is handled as a quote on the next pass.
                } else {
                    arg.append(QString(slashes, QLatin1Char('\\')));
                }
                continue;
            }
            if (c == QLatin1Char('"')) {
                if (quoted && i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    arg.append(QLatin1Char('"'));
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.append(c);
            ++i;
        }
        args.append(arg);
    }
    return args;
}
