// The resume decision of the multi-part transfer (TransferState.h) on the inputs its fuzz target
// (fuzz/StateFileFuzz.cpp) once failed on, kept in fuzz-regressions/StateFileFuzz/. Each file is
// the target's input: a layout byte (bits 0-2 the part count - 1, bit 3 ranges, bit 4 the seeds'
// validator), then the state file, which lies beside a partial download of 600 of 1000 bytes.
#include "net/TransferState.h"
#include "support/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The partial download on disk is 600 bytes of a 1000-byte resource. Any part whose kept count
// would reach past byte 600 claims data that is not there, which the last check of the test below
// rules out.
constexpr std::int64_t ContentLength = 1000;
constexpr std::int64_t PartialSize = 600;

class StateFileRegression : public testing::TestWithParam<QString> {};

// These checks hold for every input, whatever the parser made of it. Each part's count is
// non-negative and no larger than the part's span with both ends counted. A part that is not
// ranged either starts over (0) or is whole (Need). Nothing kept reaches past the bytes on disk.
// The messages the callback collected are printed only when that last check fails.
TEST_P(StateFileRegression, KeepsOnlyCountsTheLayoutAndTheLocalFileHold)
{
    const QByteArray input = TestFolders::ReadAll(QStringLiteral(FUZZ_REGRESSIONS_DIR "/StateFileFuzz/") + GetParam());
    // An empty file has no layout byte, so input[0] below would be out of range.
    ASSERT_FALSE(input.isEmpty());
    TestFolders folders;
    const QString local = folders.Path(QStringLiteral("setup.exe"));
    ASSERT_TRUE(TestFolders::WriteAll(local, QByteArray(PartialSize, 'Z')));
    // The state file is the input without its layout byte. It lies at the download's name plus
    // ".dat", where TTransferStateFile::For looks for it.
    ASSERT_TRUE(TestFolders::WriteAll(local + QStringLiteral(".dat"), input.mid(1)));

    // Example: layout 0x0B (11) gives 1 + (11 & 7) = 4 parts, ranged because 11 & 8 is set, and no
    // validator because 11 & 16 is clear.
    const auto layout = std::uint8_t(input[0]);
    const std::vector<TPartLayout> parts = SplitIntoParts(ContentLength, 1 + (layout & 7), layout & 8);
    // The quotes belong to the validator. It must match the seeds' value character for character
    // to count as the same remote file.
    const QString validator = layout & 16 ? QStringLiteral("\"fuzz-seed-1\"") : QString();
    QStringList said;
    const std::vector<std::int64_t> counts = ResumeCounts(local + QStringLiteral(".dat"), ContentLength, validator, parts, PartialSize,
                                                          [&](const QString& msg) { said << msg; });
    ASSERT_EQ(counts.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(counts[i], 0);
        EXPECT_LE(counts[i], parts[i].EndOffset - parts[i].StartOffset + 1);
        EXPECT_TRUE(parts[i].Ranged || counts[i] == 0 || counts[i] == parts[i].Need);
        EXPECT_TRUE(counts[i] == 0 || parts[i].StartOffset + counts[i] <= PartialSize) << said.join(QLatin1Char('\n')).toStdString();
    }
}

QStringList RegressionFiles()
{
    return QDir(QStringLiteral(FUZZ_REGRESSIONS_DIR "/StateFileFuzz")).entryList(QDir::Files, QDir::Name);
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressions, StateFileRegression, testing::ValuesIn(RegressionFiles()),
                         [](const auto& info) { return FileTestName(info.param); });

// A 10-byte resource asked for 4 parts gets 3. A non-ranged resource, or one of unknown length
// (-1), gets a single part. The last part ends at the content length itself, and its Need is 1000
// - 753 = 247.
TEST(SplitIntoParts, SmallResourcesTakeFewerPartsAndStreamsOne)
{
    EXPECT_EQ(SplitIntoParts(1000, 4, true).size(), 4u);
    EXPECT_EQ(SplitIntoParts(10, 4, true).size(), 3u);
    EXPECT_EQ(SplitIntoParts(1000, 4, false).size(), 1u);
    EXPECT_EQ(SplitIntoParts(-1, 4, true).size(), 1u);
    const std::vector<TPartLayout> parts = SplitIntoParts(1000, 4, true);
    EXPECT_EQ(parts[3].StartOffset, 753);
    EXPECT_EQ(parts[3].EndOffset, 1000);
    EXPECT_EQ(parts[3].Need, 247);
}

// A state file as the engine has always written it, beside a download of 1000 bytes in two parts
// that stopped at 300 and 200 bytes, with a section of someone else's that stays.
const QByteArray kEarlierState
    = "[GLOBAL]\r\nUrl=http://host/f.bin\r\nContentLength=1000\r\nDownloadedSize=500\r\nPartCount=2\r\n"
      "Validator=\"v1\"\r\n"
      "[PART_0]\r\nStartOffset=0\r\nEndOffset=500\r\nDataCount=300\r\nURL=http://host/f.bin\r\nDone=0\r\n"
      "[PART_1]\r\nStartOffset=501\r\nEndOffset=1000\r\nDataCount=200\r\nURL=http://host/f.bin\r\nDone=0\r\n"
      "[Other]\r\nKey=kept\r\n";

TEST(TransferStateFile, ResumesFromAStateFileOfTheEarlierFormat)
{
    TestFolders folders;
    const QString download = folders.Path(QStringLiteral("setup.exe"));
    const TTransferStateFile state = TTransferStateFile::For(download);
    EXPECT_EQ(state.Path(), download + QStringLiteral(".dat"));
    ASSERT_TRUE(TestFolders::WriteAll(state.Path(), kEarlierState));
    EXPECT_TRUE(state.Exists());
    EXPECT_FALSE(state.RecordsFinished());
    // Both recorded counts fit the 800 bytes on disk: 0 + 300 and 501 + 200 = 701. So both are
    // kept as written.
    const std::vector<std::int64_t> counts
        = state.ResumeCounts(1000, QStringLiteral("\"v1\""), SplitIntoParts(1000, 2, true), 800, [](const QString&) {});
    EXPECT_EQ(counts, (std::vector<std::int64_t>{300, 200}));
    // Another version of the remote file keeps nothing.
    EXPECT_EQ(
        state.ResumeCounts(1000, QStringLiteral("\"v2\""), SplitIntoParts(1000, 2, true), 800, [](const QString&) {}),
        (std::vector<std::int64_t>{0, 0}));
}

TEST(TransferStateFile, WritesTheSameBytesTheEarlierVersionWrote)
{
    TestFolders folders;
    const TTransferStateFile state = TTransferStateFile::For(folders.Path(QStringLiteral("setup.exe")));
    // An unrelated section and a stale [PART_7] that the record has no part for.
    ASSERT_TRUE(TestFolders::WriteAll(state.Path(), "[Other]\r\nKey=kept\r\n[PART_7]\r\nDataCount=9\r\n"));
    TTransferStateFile::Record record;
    record.url = QStringLiteral("http://host/f.bin");
    record.contentLength = 1000;
    record.downloadedSize = 500;
    record.validator = QStringLiteral("\"v1\"");
    // The fourth value of each part is the count that the DataCount lines carry.
    record.parts = {{0, 0, 500, 300, 501, record.url}, {1, 501, 1000, 200, 499, record.url}};
    ASSERT_TRUE(state.Write(record));
    // The record's sections replace every earlier one; other sections stay, first.
    const QByteArray written = TestFolders::ReadAll(state.Path());
    // [PART_7] is gone and [Other] moves ahead of the record's sections. Apart from that, the
    // bytes equal the earlier format's up to its [Other] section.
    EXPECT_EQ(written, "[Other]\r\nKey=kept\r\n" + kEarlierState.left(kEarlierState.indexOf("[Other]")));
    EXPECT_EQ(TestFolders::ReadAll(state.Path() + QStringLiteral(".new")), QByteArray()) << "no temporary file left";

    // Each count now equals its part's need (501 and 499), so every part is written with Done=1
    // and the file records a finished download.
    record.downloadedSize = 1000;
    record.parts[0].count = 501;
    record.parts[1].count = 499;
    ASSERT_TRUE(state.Write(record));
    EXPECT_TRUE(state.RecordsFinished());
    EXPECT_TRUE(
        TestFolders::ReadAll(state.Path())
            .contains(
                "[PART_1]\r\nStartOffset=501\r\nEndOffset=1000\r\nDataCount=499\r\nURL=http://host/f.bin\r\nDone=1\r\n"));
    EXPECT_EQ(state.FinishedLength(QStringLiteral("\"v1\""), 1000), 1000);
    // A finished length is returned only when both the validator and the content length match;
    // otherwise -1.
    EXPECT_EQ(state.FinishedLength(QStringLiteral("\"v1\""), 999), -1);
    EXPECT_TRUE(state.Remove());
    EXPECT_FALSE(state.Exists());
    EXPECT_TRUE(state.Remove()) << "nothing to remove is no failure";
}

} // namespace
