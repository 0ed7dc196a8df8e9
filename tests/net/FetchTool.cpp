// Fetches one URL with a download session, for tests that need the download in a process of
// its own (killed half-way) and for benchmarks.
//   net_fetch <url> <file> [parts] [save interval ms]
// Exit code: the session's outcome code (0 success), 64 for bad arguments.
#include "net/Downloader.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: net_fetch <url> <file> [parts] [save interval ms]\n");
        return 64;
    }
    TDownloader downloader;
    if (args.size() > 3)
        downloader.PartCount = args[3].toInt();
    if (args.size() > 4)
        downloader.SaveIntervalMs = args[4].toInt();
    int result = 3;
    downloader.OnFinish = [&](bool, int code, const QString&) {
        result = code;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    try {
        downloader.Start(args[2], args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 64;
    }
    app.exec();
    return result;
}
