// The transfer's writer thread: order, the budget's notice, and what counts as written after a
// failed write. A file size limit (RLIMIT_FSIZE) makes the writes past a point fail with EFBIG,
// as a full disk does with ENOSPC.
#include "net/FileWriter.h"
#include "FaultServer.h"
#include "support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>

namespace {

int OpenForWriting(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

TEST(FileWriterTest, WritesInTheOrderHandedOverAndClosesItsDescriptor)
{
    TestFolders folders;
    const QString path = folders.Path(QStringLiteral("f.bin"));
    const int fd = OpenForWriting(path);
    ASSERT_GE(fd, 0);
    const QByteArray content = Pattern(256 * 1024);
    std::shared_ptr<TFileWriter> writer = TFileWriter::Start(fd, 1 << 20, nullptr, nullptr);
    ASSERT_TRUE(writer);
    // Every block is first written with other bytes: only the order makes the file right.
    for (qsizetype at = 0; at < content.size(); at += 4096) {
        writer->Write(0, at, QByteArray(4096, 'x'));
        writer->Write(0, at, content.mid(at, 4096));
    }
    writer->WaitWritten(writer->LastJob());
    EXPECT_EQ(writer->InFlight(), 0);
    EXPECT_EQ(writer->WrittenTotal(), 2 * content.size());
    EXPECT_FALSE(writer->Failed());
    EXPECT_EQ(writer->WrittenCount(0, content.size()), content.size());
    writer->CloseAndWait();
    EXPECT_EQ(writer->Ended().get(), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the writer's descriptor is still open";
    EXPECT_EQ(TestFolders::ReadAll(path), content);
}

TEST(FileWriterTest, TellsWhenItHasCaughtUpWithItsBudget)
{
    TestFolders folders;
    const int fd = OpenForWriting(folders.Path(QStringLiteral("f.bin")));
    ASSERT_GE(fd, 0);
    std::atomic<int> drained{0};
    std::shared_ptr<TFileWriter> writer = TFileWriter::Start(
        fd, 64 * 1024, [&] { ++drained; }, nullptr);
    ASSERT_TRUE(writer);
    writer->Write(0, 0, QByteArray(16 * 1024, 'a'));
    writer->WaitWritten(writer->LastJob());
    EXPECT_EQ(drained, 0) << "never over its budget, nothing to tell";
    writer->Write(0, 0, QByteArray(128 * 1024, 'b'));
    // Whether the thread has already taken the job or not, the budget was reached.
    ASSERT_TRUE(WaitFor([&] { return drained > 0; }, 10000));
    EXPECT_EQ(writer->InFlight(), 0);
    writer->CloseAndWait();
}

// After the first failure nothing more is written, and what was handed over from then on counts
// as not written, for every part, whatever order the parts' bytes came in.
TEST(FileWriterTest, AfterAFailedWriteOnlyWhatWasWrittenCounts)
{
    TestFolders folders;
    const QString path = folders.Path(QStringLiteral("f.bin"));
    const int fd = OpenForWriting(path);
    ASSERT_GE(fd, 0);
    const std::int64_t limit = 100 * 1024;
    const std::int64_t block = 32 * 1024;
    std::atomic<int> failures{0};
    TFileWriter::Failure told;
    std::shared_ptr<TFileWriter> writer;
    {
        FileSizeLimit sizeLimit{rlim_t(limit)};
        ASSERT_TRUE(sizeLimit.Ok());
        writer = TFileWriter::Start(fd, 1 << 20, nullptr, [&](TFileWriter::Failure f) {
            told = f;
            ++failures;
        });
        ASSERT_TRUE(writer);
        // Part 0 from 0, part 1 from 128 KiB, taking turns.
        for (std::int64_t i = 0; i < 4; ++i) {
            writer->Write(0, i * block, QByteArray(int(block), 'a'));
            writer->Write(1, 4 * block + i * block, QByteArray(int(block), 'b'));
        }
        writer->WaitWritten(writer->LastJob());
        writer->CloseAndWait();
    }
    EXPECT_EQ(failures, 1);
    ASSERT_TRUE(writer->Failed());
    const TFileWriter::Failure first = writer->FirstFailure();
    EXPECT_EQ(first.error, EFBIG);
    EXPECT_EQ(first.part, 1);
    EXPECT_EQ(first.offset, 4 * block);
    EXPECT_EQ(told.offset, first.offset);
    // Part 0's first block went in before part 1's failed; nothing after it counts.
    EXPECT_EQ(writer->WrittenCount(0, 4 * block), block);
    EXPECT_EQ(writer->WrittenCount(4 * block, 4 * block), 0);
    EXPECT_EQ(writer->WrittenTotal(), block);
    EXPECT_EQ(writer->InFlight(), 0);
    const QByteArray bytes = TestFolders::ReadAll(path);
    EXPECT_EQ(bytes.left(int(block)), QByteArray(int(block), 'a'));
    EXPECT_LE(bytes.size(), limit);
}

// A checkpoint is done in its place in the queue: behind the writes handed over before it, whose
// bytes are in the file when it records them, and before the writes after it. After a failed
// write it records only what was written; the close records its own save last.
TEST(FileWriterTest, CheckpointsRecordInQueueOrderOnlyWrittenBytes)
{
    TestFolders folders;
    const QString path = folders.Path(QStringLiteral("f.bin"));
    const QString statePath = path + QStringLiteral(".dat");
    const int fd = OpenForWriting(path);
    ASSERT_GE(fd, 0);
    const std::int64_t block = 32 * 1024;
    auto save = [&](std::int64_t count0, std::int64_t count1) {
        TFileWriter::Save s{statePath, {}};
        s.record.contentLength = 8 * block;
        s.record.downloadedSize = count0 + count1;
        s.record.parts
            = {{0, 0, 4 * block - 1, count0, 4 * block, {}}, {1, 4 * block, 8 * block - 1, count1, 4 * block, {}}};
        return s;
    };
    std::vector<int> results;
    std::vector<QByteArray> fileAtCheckpoint, stateAtCheckpoint;
    auto done = [&](int result) {
        results.push_back(result);
        fileAtCheckpoint.push_back(TestFolders::ReadAll(path));
        stateAtCheckpoint.push_back(TestFolders::ReadAll(statePath));
    };
    std::unique_ptr<TFileWriter> writer;
    {
        FileSizeLimit sizeLimit{rlim_t(5 * block)};
        ASSERT_TRUE(sizeLimit.Ok());
        writer = TFileWriter::Start(fd, 1 << 20, nullptr, nullptr);
        ASSERT_TRUE(writer);
        writer->Write(0, 0, QByteArray(int(block), 'a'));
        writer->Write(1, 4 * block, QByteArray(int(block), 'b'));
        writer->Checkpoint(save(block, block), done);
        writer->Write(0, block, QByteArray(int(block), 'a'));
        // Beyond the size limit: fails, and so does everything after it.
        writer->Write(1, 5 * block, QByteArray(int(block), 'b'));
        writer->Write(0, 2 * block, QByteArray(int(block), 'a'));
        writer->Checkpoint(save(3 * block, 2 * block), done);
        writer->Close(-1, save(3 * block, 2 * block), done);
        ASSERT_EQ(writer->Ended().get(), 0);
    }
    ASSERT_EQ(results, (std::vector<int>{0, 0, 0}));
    // The first checkpoint saw its two blocks in the file, and nothing written after it.
    EXPECT_EQ(fileAtCheckpoint[0].size(), 5 * block);
    EXPECT_EQ(fileAtCheckpoint[0].mid(int(4 * block)), QByteArray(int(block), 'b'));
    EXPECT_TRUE(stateAtCheckpoint[0].contains("DownloadedSize=" + QByteArray::number(2 * block)));
    // Part 1's failed block counts for nothing, nor does part 0's third block after it: each part
    // keeps what it had written before the failure.
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(stateAtCheckpoint[i].contains("DownloadedSize=" + QByteArray::number(3 * block)));
        EXPECT_TRUE(
            stateAtCheckpoint[i].contains("[PART_0]\r\nStartOffset=0\r\nEndOffset=" + QByteArray::number(4 * block - 1)
                                          + "\r\nDataCount=" + QByteArray::number(2 * block)));
        EXPECT_TRUE(
            stateAtCheckpoint[i].contains("\r\nDataCount=" + QByteArray::number(block) + "\r\nURL=\r\nDone=0\r\n"));
    }
    EXPECT_EQ(TestFolders::ReadAll(path).left(int(2 * block)), QByteArray(int(2 * block), 'a'));
}

} // namespace
