/*
 * Checks the MD5 helpers against known results. Md5Context takes bytes through any number of
 * Update calls and yields the digest from Final, and DigestToHex turns that digest into lowercase
 * hex. FileDigestHex reads a file by path. Results are compared with the published vectors, with
 * one-shot hashing of the same bytes, and with files that are empty, missing, still open for
 * writing, pipes, over 4 GiB, or 1 GiB read in a child process whose memory growth is measured.
 */
#include "common/Md5.h"
#include "support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Hashes the whole array in a single Update, the reference that every other route must match; an
// empty array passes a size of 0.
QString Hex(const QByteArray& data)
{
    Md5Context ctx;
    ctx.Update(data.constData(), size_t(data.size()));
    return DigestToHex(ctx.Final());
}

struct Vector {
    const char* input;
    const char* digest;
};

// The test suite published with the algorithm.
const Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

} // namespace

// Each vector is checked twice, hashed from memory and read back from a file; the same file name
// is written again for each vector.
TEST(Md5, RfcVectorsInMemoryAndFromFiles)
{
    TestFolders folders;
    for (const Vector& v : kRfcVectors) {
        EXPECT_EQ(Hex(v.input), QLatin1String(v.digest)) << v.input;
        const QString path = folders.Path(QStringLiteral("v.bin"));
        ASSERT_TRUE(TestFolders::WriteAll(path, v.input));
        EXPECT_EQ(FileDigestHex(path), QLatin1String(v.digest)) << v.input;
    }
}

TEST(Md5, SplitUpdatesMatchOneUpdate)
{
    QByteArray data(1000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 3);
    const QString whole = Hex(data);
    // Chunk sizes sit around MD5's 64-byte block and its 56-byte padding limit: 63, 64 and 65 put
    // a chunk edge just before, on and after a block edge, and 999 leaves one byte for the last
    // call.
    for (int step : {1, 3, 55, 56, 63, 64, 65, 999}) {
        Md5Context ctx;
        // The last chunk is cut to what is left: with step 64, 15 full chunks cover 960 bytes and
        // the final call gets min(64, 40) = 40.
        for (int pos = 0; pos < data.size(); pos += step)
            ctx.Update(data.constData() + pos, size_t(std::min(step, int(data.size()) - pos)));
        EXPECT_EQ(DigestToHex(ctx.Final()), whole) << step;
    }
}

// A missing file is not reported as an error: it yields the same digest as an empty file.
TEST(Md5, MissingAndEmptyFilesGiveTheDigestOfNoData)
{
    TestFolders folders;
    const QString empty = folders.Path(QStringLiteral("empty"));
    ASSERT_TRUE(TestFolders::WriteAll(empty, {}));
    EXPECT_EQ(FileDigestHex(empty), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(FileDigestHex(folders.Path(QStringLiteral("missing"))), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(Md5, FileOpenForWritingElsewhereIsStillRead)
{
    TestFolders folders;
    const QString path = folders.Path(QStringLiteral("busy"));
    QFile writer(path);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("abc");
    // Without the flush "abc" could still sit in QFile's buffer, and the digest would be that of
    // no data.
    writer.flush();
    EXPECT_EQ(FileDigestHex(path), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Md5, UnmappableFileIsReadInALoop)
{
    // A pipe cannot be mapped; its content must still be digested.
    TestFolders folders;
    const QString fifo = folders.Path(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // 3 MiB + 17 bytes is more than a pipe holds at once, so the writer finishes only while the
    // reader keeps draining.
    const QByteArray data(3 * 1024 * 1024 + 17, 'z');
    // Opening a FIFO for writing blocks until a reader opens it, so the feeder waits for
    // FileDigestHex below.
    std::thread feeder([&] {
        QFile f(fifo);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    });
    const QString digest = FileDigestHex(fifo);
    // Joined only after the digest: joining first would leave the feeder blocked in open with no
    // reader.
    feeder.join();
    EXPECT_EQ(digest, Hex(data));
}

TEST(Md5, FileLargerThan4GiBUsesItsWholeSize)
{
    // A sparse file of 4 GiB + 3 bytes: only the low 32 bits of its size would leave 3 bytes.
    TestFolders folders;
    const QString path = folders.Path(QStringLiteral("big"));
    const qint64 size = (qint64(1) << 32) + 3;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size - 3));
        ASSERT_TRUE(f.seek(size - 3));
        f.write("abc");
    }
    Md5Context expected;
    // The expected digest is built from 1 MiB zero chunks, 2^32 / 2^20 = 4096 full chunks, then
    // the three letters.
    std::vector<char> zeros(1 << 20, 0);
    for (qint64 left = size - 3; left > 0; left -= qint64(zeros.size()))
        expected.Update(zeros.data(), size_t(std::min<qint64>(left, qint64(zeros.size()))));
    expected.Update("abc", 3);
    EXPECT_EQ(FileDigestHex(path), DigestToHex(expected.Final()));
}

// Memory stays flat whatever the file's size: a 1 GiB file is digested in a child process whose
// peak resident size may grow by far less than the file.
TEST(Md5, MemoryStaysBoundedForALargeFile)
{
    TestFolders folders;
    const QString path = folders.Path(QStringLiteral("large"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 30)); // sparse: reads give zeros without a disk
    }
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // The child's peak resident size is measured apart from what the test process has already
    // used.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // On Linux ru_maxrss is the peak resident size in KiB, so after minus before is what the
        // digest added.
        struct rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        const bool right = FileDigestHex(path) == QStringLiteral("cd573cfaace07e7949bc0c46028904ff");
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = right ? after.ru_maxrss - before.ru_maxrss : -1;
        (void)!::write(pipe[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(pipe[1]);
    long grownKiB = -2;
    ASSERT_EQ(::read(pipe[0], &grownKiB, sizeof grownKiB), ssize_t(sizeof grownKiB));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GE(grownKiB, 0) << "wrong digest";
    RecordProperty("peak_growth_kib", std::to_string(grownKiB));
    // 32 * 1024 KiB = 32 MiB, about 3% of the 1 GiB file.
    EXPECT_LT(grownKiB, 32 * 1024);
}
