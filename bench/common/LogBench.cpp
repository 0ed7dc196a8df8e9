// The cost of appending lines to a small log and to a large one. With appends in place the
// per-line cost must not depend on the size of the file.
#include "common/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

namespace {

double AppendLines(const QString& logPath, qint64 initialBytes, int lines)
{
    {
        QFile f(logPath);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const QByteArray line = "2026-01-01 00:00:00 000 an earlier line of the log, about sixty bytes\r\n";
        QByteArray block;
        while (block.size() < (1 << 20))
            block += line;
        qint64 written = 0;
        while (written + block.size() <= initialBytes)
            written += f.write(block);
        while (written < initialBytes)
            written += f.write(line.left(int(std::min<qint64>(line.size(), initialBytes - written))));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i)
        WriteLog(QStringLiteral("Download Finished: /var/lib/Norvik/TMKDownloader/Product %1.exe").arg(i));
    // The log's thread appends them: the time counts until they are in the file.
    FlushLog();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / lines;
}

} // namespace

int main(int argc, char** argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    qputenv("NORVIK_COMMON_APPDATA", dir.path().toLocal8Bit());
    const QString folder = dir.path() + QStringLiteral("/Norvik/TMKDownloader/");
    QDir().mkpath(folder);
    const QString log = folder + QStringLiteral("Downloader.log");

    const double small = AppendLines(log, 1024, lines);
    const double large = AppendLines(log, 100LL * 1000 * 1000, lines);
    std::printf("lines appended per run: %d\n", lines);
    std::printf("1 KB log:   %.2f us per line\n", small);
    std::printf("100 MB log: %.2f us per line\n", large);
    std::printf("ratio large/small: %.2f\n", large / small);
    return 0;
}
