// Writes a seed corpus for TrustFuzz: unsigned and signed images of every kind the tests use,
// each also as its bare PKCS#7 entry, plus the folder of roots the fuzzer trusts.
//   MakeSeeds <work folder> <corpus folder> <roots folder>
#include "PeWriter.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstdio>

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The PKCS#7 DER of the first certificate table entry.
QByteArray SignedDataOf(const QByteArray& image, bool pe32Plus)
{
    const qint64 table = qFromLittleEndian<quint32>(image.constData() + PeSecurityEntryOffset(pe32Plus));
    if (table + 8 > image.size())
        return {};
    const qint64 length = qFromLittleEndian<quint32>(image.constData() + table);
    return image.mid(table + 8, length - 8);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: MakeSeeds <work folder> <corpus folder> <roots folder>\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const QString corpus = QString::fromLocal8Bit(argv[2]);
    const QString roots = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(work);
    QDir().mkpath(corpus);
    QDir().mkpath(roots);
    TestPki pki;
    if (!pki.Create(work + QStringLiteral("/pki"))) {
        std::fprintf(stderr, "%s\n", qPrintable(pki.Error()));
        return 1;
    }
    struct Seed {
        const char* name;
        PeSpec pe;
        const char* signer;
        const char* hash;
        const char* tsa;
    };
    const Seed seeds[] = {
        {"exe32-unsigned", {}, nullptr, nullptr, nullptr},
        {"dll64-unsigned", {.pe32Plus = true, .dll = true}, nullptr, nullptr, nullptr},
        {"exe32-sha256", {}, "signer", "sha256", ""},
        {"exe64-sha1", {.pe32Plus = true}, "signer", "sha1", ""},
        {"dll32-chained", {.dll = true}, "chained", "sha256", ""},
        {"exe32-timestamped", {}, "expired", "sha256", "tsa"},
        {"exe64-timestamped-sha1", {.pe32Plus = true}, "signer", "sha1", "tsa"},
    };
    for (const Seed& seed : seeds) {
        const QString name = QString::fromLatin1(seed.name);
        const QString in = work + QLatin1Char('/') + name + QStringLiteral(".in");
        const QString out = work + QLatin1Char('/') + name + QStringLiteral(".exe");
        QByteArray image = WritePe(seed.pe);
        if (seed.signer) {
            if (!Write(in, image)
                || !pki.Sign(in, out, {QString::fromLatin1(seed.signer), QString::fromLatin1(seed.hash),
                                       QString::fromLatin1(seed.tsa)})) {
                std::fprintf(stderr, "%s\n", qPrintable(pki.Error()));
                return 1;
            }
            image = Read(out);
            Write(corpus + QLatin1Char('/') + name + QStringLiteral(".p7"), QByteArray(1, '\1') + SignedDataOf(image, seed.pe.pe32Plus));
        }
        Write(corpus + QLatin1Char('/') + name + QStringLiteral(".img"), QByteArray(1, '\0') + image);
    }
    return QFile::copy(pki.RootsFolder() + QStringLiteral("/root.cer"), roots + QStringLiteral("/root.cer")) ? 0 : 1;
}
