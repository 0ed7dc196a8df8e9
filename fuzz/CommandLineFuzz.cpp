// libFuzzer target for the splitter of installer parameters (Windows command-line rules). The
// input is the parameter text (Latin-1, so every byte is one character). Besides running the
// splitter, it checks that the arguments it gives, quoted again by the usual rules for passing
// arbitrary arguments to such a program, split back into the same arguments.
#include "FuzzSupport.h"
#include "platform/CommandLineSplit.h"

#include <cstddef>
#include <cstdint>

namespace {

// Every argument in quotes; backslashes doubled before a quote and before the closing quote.
QString Quote(const QStringList& args)
{
    QString line;
    for (const QString& arg : args) {
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += QLatin1Char('"');
        qsizetype slashes = 0;
        for (const QChar c : arg) {
            if (c == QLatin1Char('\\')) {
                ++slashes;
                continue;
            }
            if (c == QLatin1Char('"'))
                line += QString(2 * slashes + 1, QLatin1Char('\\'));
            else
                line += QString(slashes, QLatin1Char('\\'));
            slashes = 0;
            line += c;
        }
        line += QString(2 * slashes, QLatin1Char('\\'));
        line += QLatin1Char('"');
    }
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList args = SplitCommandLine(text);
    const QString quoted = Quote(args);
    const QStringList again = SplitCommandLine(quoted);
    FUZZ_CHECK(again == args, quoted);
    return 0;
}
