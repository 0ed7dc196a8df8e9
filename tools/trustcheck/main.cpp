// trustcheck: the two checks the downloader makes on an installer, for any number of files.
// One line per file, tab-separated:
//     <path>  <CheckValidPE: 0, 1 or 2>  <IsFileTrusted: true or false>  <reason>
// The reason says why a file is not trusted, or at which moment the signer's chain was judged.
// Extra roots come from NORVIK_TRUST_ROOTS as for the programs. Ends with 2 when no file is given.
#include "trust/PeCheck.h"
#include "trust/Sign.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList files = QCoreApplication::arguments().mid(1);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: trustcheck FILE...\n");
        return 2;
    }
    for (const QString& file : files) {
        const int image = CheckValidPE(file);
        const TrustVerdict verdict = CheckFileTrust(file);
        // A tab or line break in a reason would break the columns.
        QString reason = verdict.reason;
        reason.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        std::printf("%s\t%d\t%s\t%s\n", qPrintable(file), image, verdict.trusted ? "true" : "false", qPrintable(reason));
    }
    return 0;
}
