/*
 * Tests the text formatting for download progress: a size-and-speed caption in the locale's
 * decimal form, and a bar position with its percent caption.
 */
#include "frontend/ProgressText.h"

#include <gtest/gtest.h>

namespace {

// Sizes of 2 GiB and more are built in 64 bits.
constexpr std::int64_t MiB = 1024 * 1024;

struct SpeedCase {
    const char* name;
    std::int64_t received;
    std::int64_t contentLength;
    double bitsPerMs;
    const char* locale;
    const char* expected;
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SpeedCaptionTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedCaptionTest, Formats)
{
    const SpeedCase& c = GetParam();
    EXPECT_EQ(SpeedCaption(c.received, c.contentLength, c.bitsPerMs, QStringLiteral("Speed:"), QLocale(QString::fromLatin1(c.locale))),
              QString::fromUtf8(c.expected));
}

// Sizes are divided by 1048576, so 1572864 is 1.50 MB, and the speed is bitsPerMs / 8: 800 gives
// 100.00 KB/S. No digit grouping is used. A length of zero or below shows 0.00, and a negative
// speed shows 0.00.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedCaptionTest,
    ::testing::Values(
        SpeedCase{"Example", 1572864, 10485760, 800, "en_US", " 1.50 MB of 10.00 MB Speed: 100.00 KB/S"},
        SpeedCase{"TwoGiBHasNoGrouping", 2048 * MiB, 2048 * MiB, 8 * 12345.678, "en_US", " 2048.00 MB of 2048.00 MB Speed: 12345.68 KB/S"},
        SpeedCase{"GermanDecimalComma", 1572864, 10485760, 800, "de_DE", " 1,50 MB of 10,00 MB Speed: 100,00 KB/S"},
        SpeedCase{"GermanLargeWithoutDots", 2048 * MiB, 4096 * MiB, 0, "de_DE", " 2048,00 MB of 4096,00 MB Speed: 0,00 KB/S"},
        SpeedCase{"UnknownSizeIsZero", 3 * MiB, 0, 80, "en_US", " 3.00 MB of 0.00 MB Speed: 10.00 KB/S"},
        SpeedCase{"NoAnswerYetIsZeroNotNegative", 0, -1, -5, "en_US", " 0.00 MB of 0.00 MB Speed: 0.00 KB/S"}),
    [](const auto& info) { return std::string(info.param.name); });

// The position truncates the percent (99.9 gives 99) and clamps negatives to 0; the caption adds a
// percent sign.
TEST(ProgressPositionTest, TruncatesAndNeverGoesBelowZero)
{
    const struct {
        double percent;
        int position;
        const char* caption;
    } cases[] = {{99.9, 99, "99%"}, {0.4, 0, "0%"}, {-3.0, 0, "0%"}, {100.0, 100, "100%"}, {45.5, 45, "45%"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressPosition(c.percent), c.position) << c.percent;
        EXPECT_EQ(ProgressCaption(ProgressPosition(c.percent)), QString::fromLatin1(c.caption)) << c.percent;
    }
}

} // namespace
