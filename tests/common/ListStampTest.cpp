// A list's [Integrity] stamp: written into a list without touching its other lines, read back,
// and every missing or malformed field named.
#include "common/IniFile.h"
#include "common/ListStamp.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// A fixed stamp: serial 42, expiring at midnight UTC.
TListStamp Stamp()
{
    return {QStringLiteral("NorvikDownloader"), QStringLiteral("FreeWare.dat"), 42,
            QDateTime(QDate(2027, 1, 31), QTime(0, 0), Qt::UTC)};
}

bool Read(const QByteArray& bytes, TListStamp& stamp, QString& error)
{
    // The bytes are decoded and split into INI lines, the same path a list takes when it is read.
    return ReadListStamp(TIniLines(DecodeTextLines(bytes)), stamp, error);
}

TEST(ListStamp, IsWrittenFirstAndReadBack)
{
    const QByteArray list = "; products\r\n[A]\r\nDownloadUrl=http://x/a\r\n";
    // The stamp goes before the list's first line, even before a leading comment, using CRLF like
    // the list.
    const QByteArray stamped = WithListStamp(list, Stamp());
    EXPECT_EQ(stamped,
              "[Integrity]\r\nProgram=NorvikDownloader\r\nList=FreeWare.dat\r\nSerial=42\r\n"
              "Expires=2027-01-31T00:00:00Z\r\n; products\r\n[A]\r\nDownloadUrl=http://x/a\r\n");
    TListStamp read;
    QString error;
    ASSERT_TRUE(Read(stamped, read, error)) << error.toStdString();
    EXPECT_EQ(read.program, "NorvikDownloader");
    EXPECT_EQ(read.list, "FreeWare.dat");
    EXPECT_EQ(read.serial, 42u);
    EXPECT_EQ(read.expires, Stamp().expires);
}

// A list stamped again keeps one section, the newest, and every other line as it was, line ends
// and a UTF-8 byte-order mark included.
TEST(ListStamp, ReplacesAnEarlierStampAndKeepsTheRest)
{
    // LF line ends, a UTF-8 mark, a lower-case [integrity] holding Serial=1, and no final line
    // end.
    const QByteArray list = "\xEF\xBB\xBF[A]\nx=1\n[integrity]\nSerial=1\n[B]\ny=2";
    TListStamp next = Stamp();
    next.serial = 43;
    const QByteArray stamped = WithListStamp(WithListStamp(list, Stamp()), next);
    // The mark stays first and the single new section holds serial 43. The old [integrity] and its
    // line are gone, and "y=2" still has no line end.
    EXPECT_EQ(stamped,
              "\xEF\xBB\xBF[Integrity]\nProgram=NorvikDownloader\nList=FreeWare.dat\nSerial=43\n"
              "Expires=2027-01-31T00:00:00Z\n[A]\nx=1\n[B]\ny=2");
}

// section is text placed in front of a valid product section; error is the exact message expected.
struct BadStamp {
    const char* name;
    const char* section;
    const char* error;
};

// An absent Serial or Expires is reported as the empty string in quotes. "-1" and "0x10" are
// refused because only decimal numbers are accepted.
const BadStamp BadStamps[] = {
    {"None", "", "it has no [Integrity] section saying what it is for"},
    {"NoProgram", "[Integrity]\nList=FreeWare.dat\nSerial=1\nExpires=2027-01-01T00:00:00Z\n",
     "its [Integrity] section names no Program or no List"},
    {"NoList", "[Integrity]\nProgram=P\nSerial=1\nExpires=2027-01-01T00:00:00Z\n",
     "its [Integrity] section names no Program or no List"},
    {"NoSerial", "[Integrity]\nProgram=P\nList=L\nExpires=2027-01-01T00:00:00Z\n",
     "its [Integrity] Serial \"\" is not a decimal number"},
    {"NegativeSerial", "[Integrity]\nProgram=P\nList=L\nSerial=-1\nExpires=2027-01-01T00:00:00Z\n",
     "its [Integrity] Serial \"-1\" is not a decimal number"},
    {"HexSerial", "[Integrity]\nProgram=P\nList=L\nSerial=0x10\nExpires=2027-01-01T00:00:00Z\n",
     "its [Integrity] Serial \"0x10\" is not a decimal number"},
    {"NoExpiry", "[Integrity]\nProgram=P\nList=L\nSerial=1\n", "its [Integrity] Expires \"\" is not an ISO 8601 time"},
    {"ExpiryNotATime", "[Integrity]\nProgram=P\nList=L\nSerial=1\nExpires=next year\n",
     "its [Integrity] Expires \"next year\" is not an ISO 8601 time"},
};

class BadStampTest : public ::testing::TestWithParam<BadStamp> {};

TEST_P(BadStampTest, IsNamed)
{
    TListStamp stamp;
    QString error;
    // A valid product section follows the stamp text, so only the stamp can be at fault.
    EXPECT_FALSE(Read(QByteArray(GetParam().section) + "[A]\nDownloadUrl=http://x/a\n", stamp, error));
    EXPECT_EQ(error, QString::fromUtf8(GetParam().error));
}

// Each case is named by its name field, for example Fields/BadStampTest.IsNamed/HexSerial.
INSTANTIATE_TEST_SUITE_P(Fields, BadStampTest, ::testing::ValuesIn(BadStamps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
