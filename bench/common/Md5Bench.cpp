// Digests one file several times and prints the best throughput, in the same form as the peers
// measured beside it by md5_vs_peers.sh. With "own" as the third argument the file goes through
// our own digest core (Md5Context) in the same 1 MiB reads instead of FileDigestHex, to show what
// libcrypto's core gains.
#include "common/Md5.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QString OwnCoreDigestHex(const QString& path)
{
    QFile file(path);
    Md5Context md5;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return DigestToHex(md5.Final());
    constexpr qint64 chunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    for (qint64 n; (n = file.read(buffer.get(), chunk)) > 0;)
        md5.Update(buffer.get(), std::size_t(n));
    return DigestToHex(md5.Final());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_md5 FILE [RUNS] [own]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool own = argc > 3 && std::strcmp(argv[3], "own") == 0;
    const double mib = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    double best = 1e30;
    QString digest;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        digest = own ? OwnCoreDigestHex(path) : FileDigestHex(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
    }
    std::printf("%s %.3f s %.1f MiB/s\n", qPrintable(digest), best, mib / best);
    return 0;
}
