/*
 * Tests how the command line is split into product names and a trailing window handle, and how the
 * host's settings files are read. The parser gets stale outputs so that each case shows both
 * outputs are overwritten. The settings readers are run against an empty and then a filled app
 * data folder. The checks cover the language fallback, the proxy answer, and that reading creates
 * no folder and leaves a read-only file read-only.
 */
#include "frontend/HostSettings.h"
#include "frontend/ProgramPolicy.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// One case: the arguments, the names and handle expected, and whether a handle argument was found.
struct FixpointArgsCase {
    const char* name;
    QStringList args;
    QStringList products;
    std::uint32_t handle;
    bool hasHandle;
};
// Makes gtest print only the case's name.
void PrintTo(const FixpointArgsCase& c, std::ostream* os) { *os << c.name; }

class FixpointCommandLine : public ::testing::TestWithParam<FixpointArgsCase> {};

TEST_P(FixpointCommandLine, Parses)
{
    const FixpointArgsCase& c = GetParam();
    // Stale starting values: the names list is replaced, and 99 becomes 0 when no number is taken.
    QStringList products{"stale"};
    std::uint32_t handle = 99;
    EXPECT_EQ(ParseFixpointCommandLine(c.args, products, handle), c.hasHandle);
    EXPECT_EQ(products, c.products);
    EXPECT_EQ(handle, c.handle);
}

// Only the last argument is examined, and the key is matched with case. Once it is found, that
// argument leaves the names and the result is true even when the handle comes out 0. The handle is
// 0 for a sign, non-digits, text before the key, nothing after it, zero, or any value from
// 4294967296 up. Blanks around the digits are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixpointCommandLine,
    ::testing::Values(
        FixpointArgsCase{"NamesThenHandle", {"A", "B", "FixpointHandle=1234"}, {"A", "B"}, 1234, true},
        FixpointArgsCase{"NoHandleMeansAllNames", {"A", "B"}, {"A", "B"}, 0, false},
        FixpointArgsCase{"OnlyTheHandle", {"FixpointHandle=1234"}, {}, 1234, true},
        FixpointArgsCase{"HandleTextIsCaseSensitive", {"A", "fixpointhandle=5"}, {"A", "fixpointhandle=5"}, 0, false},
        FixpointArgsCase{"HandleOnlyCountsLast", {"FixpointHandle=5", "A"}, {"FixpointHandle=5", "A"}, 0, false},
        FixpointArgsCase{"NotANumberIsZero", {"A", "FixpointHandle=abc"}, {"A"}, 0, true},
        FixpointArgsCase{"PastThirtyTwoBitsIsNoWindow", {"A", "FixpointHandle=4294967297"}, {"A"}, 0, true},
        FixpointArgsCase{"TwoToTheThirtyTwoIsNoWindow", {"A", "FixpointHandle=4294967296"}, {"A"}, 0, true},
        FixpointArgsCase{"TheLargestHandle", {"A", "FixpointHandle=4294967295"}, {"A"}, 4294967295u, true},
        FixpointArgsCase{"ANegativeNumberIsNoWindow", {"A", "FixpointHandle=-5"}, {"A"}, 0, true},
        FixpointArgsCase{"APlusSignIsNoWindow", {"A", "FixpointHandle=+5"}, {"A"}, 0, true},
        FixpointArgsCase{"ZeroIsNoWindow", {"A", "FixpointHandle=0"}, {"A"}, 0, true},
        FixpointArgsCase{"NothingAfterTheKey", {"A", "FixpointHandle="}, {"A"}, 0, true},
        FixpointArgsCase{"BlanksAroundTheNumber", {"A", "FixpointHandle= 77 "}, {"A"}, 77, true},
        FixpointArgsCase{"TextAroundTheKey", {"A", "xFixpointHandle=77"}, {"A"}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SortwellLanguage, FromItsSettingsFileWithEnglishByDefault)
{
    // With no settings file the name falls back to English; the file written next switches it to
    // its Language key.
    TestFolders folders;
    QString name;
    ReadSortwellLanguage(name);
    EXPECT_EQ(name, "English");
    ASSERT_TRUE(TestFolders::WriteAll(folders.AppData() + "/Norvik/Sortwell 2/config.ini", "[setting]\r\nLanguage=Deutsch\r\n"));
    ReadSortwellLanguage(name);
    EXPECT_EQ(name, "Deutsch");
}

// The host's settings are read, never written: no folder is made for a missing file and a
// read-only file keeps its mode.
TEST(HostSettings, ReadingMakesNoFolderAndChangesNoFile)
{
    TestFolders folders;
    // Every reader runs on an empty app data folder, and each proxy reader answers false there.
    QString name, host, port, user, password;
    ReadSortwellLanguage(name);
    ReadHostLanguage(name);
    EXPECT_FALSE(ReadProxySettings(host, port, user, password));
    EXPECT_FALSE(ReadV7ProxySettings(host, port, user, password));
    EXPECT_FALSE(QFileInfo::exists(folders.AppData() + "/Norvik")) << "a folder of the host's was made";

    const QString settings = folders.AppData() + "/Norvik/Tidemark V6/Main.Ini";
    ASSERT_TRUE(TestFolders::WriteAll(
        settings,
        "[Main]\r\nLanguage=German\r\n[Auto Update]\r\nEnableProxy=1\r\nHost=proxy.invalid\r\nPort=3128\r\n"));
    // The file is made read-only before it is read, so the check below shows reading left its mode
    // alone.
    ASSERT_TRUE(QFile::setPermissions(settings, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ReadHostLanguage(name);
    EXPECT_EQ(name, "German");
    // EnableProxy=1 makes the reader answer true and fill in host and port.
    EXPECT_TRUE(ReadProxySettings(host, port, user, password));
    EXPECT_EQ(host, "proxy.invalid");
    EXPECT_EQ(port, "3128");
    // The owner's bit, not the user's: root may write any file.
    EXPECT_FALSE(QFile::permissions(settings).testFlag(QFile::WriteOwner));
}

} // namespace
