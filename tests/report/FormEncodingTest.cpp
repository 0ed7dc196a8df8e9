#include "report/FormEncoding.h"

#include <gtest/gtest.h>

namespace {

struct ValueCase {
    const char* name;
    QString value;
    QString encoded;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class EncodeParamValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EncodeParamValueTest, EncodesAsTheServerExpects)
{
    EXPECT_EQ(EncodeParamValue(GetParam().value), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EncodeParamValueTest,
    ::testing::Values(
        ValueCase{ "space", QStringLiteral("a b"), QStringLiteral("a%20b") },
        ValueCase{ "percent", QStringLiteral("100%"), QStringLiteral("100%25") },
        ValueCase{ "brackets", QStringLiteral("[x]"), QStringLiteral("%5Bx%5D") },
        ValueCase{ "star_hash_angles", QStringLiteral("*#<>"), QStringLiteral("%2A%23%3C%3E") },
        ValueCase{ "amp_and_equals_pass", QStringLiteral("a&b=c"), QStringLiteral("a&b=c") },
        ValueCase{ "braces_hyphen_pass", QStringLiteral("{A-1}"), QStringLiteral("{A-1}") },
        ValueCase{ "latin1_letter_passes", QString(QChar(0x00E9)), QString(QChar(0x00E9)) },
        ValueCase{ "euro_sign_is_last_passing", QString(QChar(0x20AC)), QString(QChar(0x20AC)) },
        ValueCase{ "above_euro_is_utf8", QString(QChar(0x20AD)), QStringLiteral("%E2%82%AD") },
        ValueCase{ "cjk_is_utf8", QString(QChar(0x4E2D)), QStringLiteral("%E4%B8%AD") },
        ValueCase{ "surrogate_pair_is_one_character", QString::fromUtf8("\xF0\x9F\x98\x80"),
                   QStringLiteral("%F0%9F%98%80") },
        ValueCase{ "controls", QStringLiteral("\t\r\n"), QStringLiteral("%09%0D%0A") },
        ValueCase{ "nul", QString(QChar(0)), QStringLiteral("%00") },
        ValueCase{ "empty", QString(), QString() }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeParamValue, UnpairedSurrogatesFail)
{
    for (const QString& value : { QString(QChar(0xD800)), QStringLiteral("a") + QChar(0xDC00),
                                  QString(QChar(0xD83D)) + QStringLiteral("x") }) {
        EXPECT_THROW(EncodeParamValue(value), EFormEncodingError);
    }
}

struct BodyCase {
    const char* name;
    QStringList lines;
    QString body;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class FormLinesToBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(FormLinesToBodyTest, JoinsEncodedLines)
{
    QStringList lines = GetParam().lines;
    EXPECT_EQ(FormLinesToBody(&lines), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, FormLinesToBodyTest,
    ::testing::Values(
        BodyCase{ "two_lines", { QStringLiteral("a=1"), QStringLiteral("b=2") }, QStringLiteral("a=1&b=2") },
        BodyCase{ "three_lines_one_without_equals",
                  { QStringLiteral("a=1"), QStringLiteral("b"), QStringLiteral("c=x y") },
                  QStringLiteral("a=1&b&c=x%20y") },
        BodyCase{ "line_without_equals_is_only_trimmed", { QStringLiteral("  a b%  ") },
                  QStringLiteral("a b%") },
        // The value is encoded before the trimming, so only the leading blank goes.
        BodyCase{ "blanks_around_one_line", { QStringLiteral(" a=1 ") }, QStringLiteral("a=1%20") },
        BodyCase{ "only_first_equals_splits", { QStringLiteral("gid=x y&app=[a]") },
                  QStringLiteral("gid=x%20y&app=%5Ba%5D") },
        BodyCase{ "empty_list", {}, QString() }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormLinesToBody, EncodesTheCallersListInPlaceSoASecondPassEncodesAgain)
{
    QStringList lines{ QStringLiteral("gid=a b") };
    EXPECT_EQ(FormLinesToBody(&lines), QStringLiteral("gid=a%20b"));
    EXPECT_EQ(lines, QStringList{ QStringLiteral("gid=a%20b") });
    EXPECT_EQ(FormLinesToBody(&lines), QStringLiteral("gid=a%2520b"));
}

TEST(FormLinesToBody, MissingListGivesEmptyText)
{
    EXPECT_EQ(FormLinesToBody(nullptr), QString());
}

TEST(EncodeFormLines, MissingListIsAProgrammingError)
{
    EXPECT_THROW(EncodeFormLines(nullptr), EFormAssertion);
}

TEST(WriteString8Bit, WritesTheLowByteOfEveryCodeUnit)
{
    QByteArray stream("x");
    WriteString8Bit(stream, QStringLiteral("a") + QChar(0x00E9) + QChar(0x4E2D));
    EXPECT_EQ(stream, QByteArray("xa\xE9\x2D"));
    WriteString8Bit(stream, QString());
    EXPECT_EQ(stream.size(), 4);
}

TEST(ToAscii7, ReplacesEveryCodeUnitAboveAsciiWithAQuestionMark)
{
    EXPECT_EQ(ToAscii7(QStringLiteral("a%20") + QChar(0x00E9) + QChar(0x20AC) + QChar(0x7F)),
              QByteArray("a%20??\x7F"));
}

} // namespace
