// Digests one file several times and prints the best throughput, in the same form as the peers
// measured beside it by md5_vs_peers.sh.
#include "common/Md5.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_md5 FILE [RUNS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const double mib = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    double best = 1e30;
    QString digest;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        digest = FileDigestHex(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
    }
    std::printf("%s %.3f s %.1f MiB/s\n", qPrintable(digest), best, mib / best);
    return 0;
}
