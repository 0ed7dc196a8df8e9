/*
 * Checks the form encoding of report values. EncodeParamValue escapes each character by the
 * server's rule. FormLinesToBody encodes the value part of each key=value line in place and joins
 * the lines with '&'. WriteString8Bit and ToAscii7 turn text into bytes. The last suite replays
 * stored inputs and checks that every value that encodes percent-decodes back to itself.
 */
#include "report/FormEncoding.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include "support/TestEnv.h"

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

// Letters, digits, &, =, braces, hyphen, é and € pass as they are. Space, %, brackets, *, #, angle
// brackets and controls become %XX. U+20AD and above become their UTF-8 bytes, with a surrogate
// pair encoded as one four-byte character. An empty value stays empty.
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
        ValueCase{ "zero_width_no_break_space_is_utf8", QString(QChar(0xFEFF)), QStringLiteral("%EF%BB%BF") },
        ValueCase{ "noncharacter_fffe_is_utf8", QStringLiteral("a") + QChar(0xFFFE), QStringLiteral("a%EF%BF%BE") },
        ValueCase{ "controls", QStringLiteral("\t\r\n"), QStringLiteral("%09%0D%0A") },
        ValueCase{ "nul", QString(QChar(0)), QStringLiteral("%00") },
        ValueCase{ "empty", QString(), QString() }),
    [](const auto& info) { return std::string(info.param.name); });

// A lone high surrogate at the end, a lone low surrogate, and a high surrogate followed by a
// non-surrogate each throw EFormEncodingError instead of giving output.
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
    // The list is copied first because FormLinesToBody rewrites the list it is given.
    QStringList lines = GetParam().lines;
    EXPECT_EQ(FormLinesToBody(&lines), GetParam().body);
}

// Each line is split at its first '=', only the part after it is encoded, and the line is then
// trimmed. A line without '=' is only trimmed, so its space and % stay raw. In
// only_first_equals_splits the value x y&app=[a] gives x%20y&app=%5Ba%5D, since & and = pass.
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

// The first call stores the encoded lines back in the list, so a second call escapes the '%' from
// the first: a b becomes a%20b, then a%2520b.
TEST(FormLinesToBody, EncodesTheCallersListInPlaceSoASecondPassEncodesAgain)
{
    QStringList lines{ QStringLiteral("gid=a b") };
    EXPECT_EQ(FormLinesToBody(&lines), QStringLiteral("gid=a%20b"));
    EXPECT_EQ(lines, QStringList{ QStringLiteral("gid=a%20b") });
    EXPECT_EQ(FormLinesToBody(&lines), QStringLiteral("gid=a%2520b"));
}

// FormLinesToBody turns a null list into empty text, while EncodeFormLines below throws
// EFormAssertion for the same input.
TEST(FormLinesToBody, MissingListGivesEmptyText)
{
    EXPECT_EQ(FormLinesToBody(nullptr), QString());
}

TEST(EncodeFormLines, MissingListIsAProgrammingError)
{
    EXPECT_THROW(EncodeFormLines(nullptr), EFormAssertion);
}

// Appends the low byte of each UTF-16 unit: é keeps 0xE9 and U+4E2D becomes 0x2D; an empty string
// appends nothing, leaving four bytes.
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
    // Units above 0x7F become '?', while 0x7F and the existing %20 are kept byte for byte.
    EXPECT_EQ(ToAscii7(QStringLiteral("a%20") + QChar(0x00E9) + QChar(0x20AC) + QChar(0x7F)),
              QByteArray("a%20??\x7F"));
}

} // namespace

// The inputs the fuzz target (fuzz/FormEncodingFuzz.cpp) once failed on, in
// fuzz-regressions/FormEncodingFuzz/: a mode byte, then values (odd: UTF-8, 0xFF between them;
// even: UTF-16 LE code units, U+FFFF between them). Every value without an unpaired surrogate
// percent-decodes back to itself.
namespace {

// Files come back in name order, so the generated cases keep a stable order.
QStringList RegressionFiles()
{
    return QDir(QStringLiteral(FUZZ_REGRESSIONS_DIR "/FormEncodingFuzz")).entryList(QDir::Files, QDir::Name);
}

class FormEncodingRegression : public ::testing::TestWithParam<QString> {};

TEST_P(FormEncodingRegression, EncodedValuesDecodeBack)
{
    QFile file(QStringLiteral(FUZZ_REGRESSIONS_DIR "/FormEncodingFuzz/") + GetParam());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    ASSERT_FALSE(input.isEmpty());
    // The first byte picks the layout. An odd value means UTF-8 values split at 0xFF bytes; an
    // even value means UTF-16 code units split at U+FFFF.
    const QByteArray rest = input.mid(1);
    QStringList values;
    if (input[0] & 1) {
        for (const QByteArray& part : rest.split('\xFF'))
            values << QString::fromUtf8(part);
    } else {
        // size/2 units are read, so an odd trailing byte is left out.
        values = QString(reinterpret_cast<const QChar*>(rest.constData()), rest.size() / 2).split(QChar(0xFFFF));
    }
    for (const QString& value : values) {
        QString encoded;
        // Values EncodeParamValue rejects are skipped rather than failed.
        try {
            encoded = EncodeParamValue(value);
        } catch (const EFormEncodingError&) {
            continue;
        }
        // ConvertInitialBom keeps a leading U+FEFF as a character; without it the decoder would
        // drop that character and a value starting with U+FEFF could not match.
        QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        EXPECT_EQ(QString(decode(QByteArray::fromPercentEncoding(encoded.toUtf8()))), value) << encoded.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressions, FormEncodingRegression, ::testing::ValuesIn(RegressionFiles()),
                         [](const auto& info) { return FileTestName(info.param); });

} // namespace
