// The resume decision of the multi-part transfer (TransferState.h) on the inputs its fuzz target
// (fuzz/StateFileFuzz.cpp) once failed on, kept in fuzz-regressions/StateFileFuzz/. Each file is
// the target's input: a layout byte (bits 0-2 the part count - 1, bit 3 ranges, bit 4 the seeds'
// validator), then the state file, which lies beside a partial download of 600 of 1000 bytes.
#include "net/TransferState.h"
#include "support/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

constexpr std::int64_t ContentLength = 1000;
constexpr std::int64_t PartialSize = 600;

class StateFileRegression : public testing::TestWithParam<QString> {};

TEST_P(StateFileRegression, KeepsOnlyCountsTheLayoutAndTheLocalFileHold)
{
    const QByteArray input = TestFolders::ReadAll(QStringLiteral(FUZZ_REGRESSIONS_DIR "/StateFileFuzz/") + GetParam());
    ASSERT_FALSE(input.isEmpty());
    TestFolders folders;
    const QString local = folders.Path(QStringLiteral("setup.exe"));
    ASSERT_TRUE(TestFolders::WriteAll(local, QByteArray(PartialSize, 'Z')));
    ASSERT_TRUE(TestFolders::WriteAll(local + QStringLiteral(".dat"), input.mid(1)));

    const auto layout = std::uint8_t(input[0]);
    const std::vector<TPartLayout> parts = SplitIntoParts(ContentLength, 1 + (layout & 7), layout & 8);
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

} // namespace
