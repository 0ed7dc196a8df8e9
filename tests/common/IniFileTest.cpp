/*
 * Tests two INI readers. TExtIniFile parses lines held in memory: lookups ignore case, the first
 * repeat wins, and writes never reach disk. TIniFile works on a file: it creates the file's
 * folder, rewrites the file on every write while keeping unrelated lines as they were, matches the
 * path without regard to case, clears read-only, offers typed reads, and leaves the previous file
 * whole when the disk refuses a write. Each test builds its own TestFolders, so nothing leaks
 * between tests.
 */
#include "common/ExtIniFile.h"
#include "common/IniFile.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

TEST(ExtIniFile, ParsesTrimsAndIgnoresCase)
{
    TExtIniFile ini;
    // Lines before the first section are dropped. Keys and values are trimmed, ';' lines are
    // skipped, a line without '=' is kept whole, only the first '=' splits, and "\t[ Second ]  "
    // becomes section Second.
    ini.SetStrings({QStringLiteral("ignored=before any section"), QStringLiteral("[Main]"),
                    QStringLiteral("  Caption  =   Hello  "), QStringLiteral("; comment=1"),
                    QStringLiteral("Other"), QStringLiteral("Key=a=b"), QStringLiteral("\t[ Second ]  "),
                    QStringLiteral("x=1")});
    QStringList values;
    ini.ReadSectionValues(QStringLiteral("Main"), values);
    EXPECT_EQ(values, QStringList({"Caption=Hello", "Other", "Key=a=b"}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("caption"), QStringLiteral("-")), QStringLiteral("Hello"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Key"), {}), QStringLiteral("a=b"));
    // "ignored" sits above [Main], so the default comes back.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("ignored"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("SECOND"), QStringLiteral("X"), {}), QStringLiteral("1"));
    QStringList names;
    ini.ReadSection(QStringLiteral("Main"), names);
    // The line "Other" has no '=', so its name is an empty string.
    EXPECT_EQ(names, QStringList({"Caption", "", "Key"}));
    ini.ReadSections(names);
    EXPECT_EQ(names, QStringList({"Main", "Second"}));
}

TEST(ExtIniFile, RepeatedSectionsAndKeysFindTheFirst)
{
    TExtIniFile ini;
    // [a] matches "A" without regard to case, but lookups stop in the first [A].
    ini.SetStrings({"[A]", "k=1", "k=2", "[a]", "k=3", "m=4"});
    EXPECT_EQ(ini.ReadString("A", "k", {}), "1");
    // m exists only in the second section, which lookups never reach.
    EXPECT_EQ(ini.ReadString("A", "m", "none"), "none");
    QStringList sections;
    ini.ReadSections(sections);
    // Both sections are listed, each with the case it was written in.
    EXPECT_EQ(sections, QStringList({"A", "a"}));
    // Only the first k=1 is removed, which exposes k=2; "K" matches "k" without regard to case.
    ini.DeleteKey("A", "K");
    EXPECT_EQ(ini.ReadString("A", "k", {}), "2");
}

TEST(ExtIniFile, WritesStayInMemory)
{
    TestFolders folders;
    const QString path = folders.Path("lang.lng");
    const QByteArray original = "[Main]\r\nCaption=Hello\r\n";
    ASSERT_TRUE(TestFolders::WriteAll(path, original));
    TExtIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(path));
    ini.WriteString("Main", "Caption", "Changed");
    ini.WriteString("New", "Key", "V");
    // UpdateFile does not write the changes out, as the byte comparison below shows.
    ini.UpdateFile();
    EXPECT_EQ(ini.ReadString("main", "CAPTION", {}), "Changed");
    EXPECT_EQ(ini.ReadString("new", "key", {}), "V");
    EXPECT_EQ(TestFolders::ReadAll(path), original);
    // Erasing also ignores case: "MAIN" removes [Main] together with its Changed value.
    ini.EraseSection("MAIN");
    EXPECT_EQ(ini.ReadString("Main", "Caption", "gone"), "gone");
}

TEST(ExtIniFile, UnreadableFileKeepsEarlierSections)
{
    TExtIniFile ini;
    // A failed load must keep what SetStrings put in.
    ini.SetStrings({"[S]", "k=v"});
    EXPECT_FALSE(ini.LoadFromFile("/nonexistent/x.lng"));
    EXPECT_EQ(ini.ReadString("S", "k", {}), "v");
}

TEST(ExtIniFile, ByteOrderMarksSelectTheEncoding)
{
    TestFolders folders;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QString text = QStringLiteral("[Main]\r\nTitle=Größe 中\r\n");
    // UTF-16LE is built by hand after the FF FE mark: low byte, then high byte, one unit per
    // QChar; 中 (U+4E2D) becomes 2D 4E.
    QByteArray utf16le("\xFF\xFE", 2);
    for (QChar c : text)
        utf16le += char(c.unicode() & 0xFF), utf16le += char(c.unicode() >> 8);
    const Case cases[] = {
        {"utf8 bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf8", text.toUtf8()},
        {"utf16le", utf16le},
    };
    for (const Case& c : cases) {
        const QString path = folders.Path(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestFolders::WriteAll(path, c.bytes));
        TExtIniFile ini;
        ASSERT_TRUE(ini.LoadFromFile(path));
        EXPECT_EQ(ini.ReadString("Main", "Title", {}), QStringLiteral("Größe 中")) << c.name;
    }
}

TEST(IniFile, CreatesTheFolderAndKeepsOtherLines)
{
    TestFolders folders;
    const QString path = folders.Path("deep/er/state.dat");
    {
        // Constructing the object alone creates the missing parent folders.
        TIniFile ini(path);
        EXPECT_TRUE(QDir(folders.Path("deep/er")).exists());
    }
    ASSERT_TRUE(TestFolders::WriteAll(path, "; kept comment\r\n[Other]\r\nx = 1 \r\n\r\n[Parts]\r\nCount=2\r\n\r\n[Tail]\r\ny=2\r\n"));
    TIniFile ini(path);
    // "parts"/"count" match the existing line, which is rewritten with the spelling passed here
    // ("count=4"). The new Url goes at the end of [Parts], before its blank line, and [New] goes
    // at the end of the file.
    ini.WriteString("parts", "count", "4");
    ini.WriteString("Parts", "Url", "http://h/a=b");
    ini.WriteInteger("New", "n", 7);
    EXPECT_EQ(TestFolders::ReadAll(path),
              "; kept comment\r\n[Other]\r\nx = 1 \r\n\r\n[Parts]\r\ncount=4\r\nUrl=http://h/a=b\r\n\r\n[Tail]\r\ny=2\r\n[New]\r\nn=7\r\n");
    // "x = 1 " reads back as "1" after trimming.
    EXPECT_EQ(ini.ReadString("OTHER", "X", {}), "1");
    EXPECT_EQ(ini.ReadString("Parts", "url", {}), "http://h/a=b");
    EXPECT_EQ(ini.ReadInteger("New", "n", 0), 7);
    ini.DeleteKey("Parts", "Url");
    ini.EraseSection("Other");
    // Erasing [Other] removes its header, its line and the blank line after it; the comment above
    // stays.
    EXPECT_EQ(TestFolders::ReadAll(path), "; kept comment\r\n[Parts]\r\ncount=4\r\n\r\n[Tail]\r\ny=2\r\n[New]\r\nn=7\r\n");
}

TEST(IniFile, TypedReads)
{
    TestFolders folders;
    const QString path = folders.Path("t.ini");
    ASSERT_TRUE(TestFolders::WriteAll(path, "[S]\r\nzero=0\r\none=1\r\nneg=-5\r\nhex=$1A\r\nbad=abc\r\nbig=8589934592\r\nempty=\r\n"));
    TIniFile ini(path);
    struct Case {
        const char* key;
        int integer;
        bool boolean;
    };
    // "$1A" reads as hex 26. Text, empty values, missing keys and 8589934592 (2^33, too big for
    // int) give the default 99. ReadBool is true for any nonzero integer.
    const Case cases[] = {{"zero", 0, false}, {"one", 1, true}, {"neg", -5, true}, {"hex", 26, true},
                          {"bad", 99, false}, {"big", 99, false}, {"empty", 99, false}, {"missing", 99, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("S", c.key, 99), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("S", c.key, false), c.boolean) << c.key;
    }
    // The 64-bit read accepts the value the int read refused.
    EXPECT_EQ(ini.ReadInt64("S", "big", 0), 8589934592LL);
}

TEST(IniFile, NameMatchedWithoutCaseAndReadOnlyCleared)
{
    TestFolders folders;
    const QString real = folders.Path("Host/Main.Ini");
    ASSERT_TRUE(TestFolders::WriteAll(real, "[Main]\r\nLanguage=German\r\n"));
    // Mode 0444 makes the file read-only; the write below succeeds only if that is cleared.
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0444), 0);
    // Two components differ in case from the real path.
    TIniFile ini(folders.Path("host/main.ini"));
    EXPECT_EQ(ini.ReadString("main", "language", "English"), "German");
    ini.WriteString("Main", "Language", "French");
    EXPECT_EQ(TestFolders::ReadAll(real), "[Main]\r\nLanguage=French\r\n");
    // The write went to the real file, and no lower-case file was created.
    EXPECT_FALSE(QFile::exists(folders.Path("host/main.ini")));
}

TEST(IniFile, MissingFileGivesDefaults)
{
    TestFolders folders;
    TIniFile ini(folders.Path("none.ini"));
    EXPECT_EQ(ini.ReadString("A", "B", "dflt"), "dflt");
    QStringList list{"stale"};
    // The list is cleared first, so "stale" goes even though there are no sections.
    ini.ReadSections(list);
    EXPECT_TRUE(list.isEmpty());
    // Reading a missing file does not create it.
    EXPECT_FALSE(QFile::exists(folders.Path("none.ini")));
}

// A write the disk refuses (here a file-size limit, as a quota or a full disk would) leaves the
// previous file whole and no half-written file beside it.
TEST(IniFile, FailedWriteKeepsThePreviousFile)
{
    TestFolders folders;
    const QString folder = folders.Path(QStringLiteral("ini"));
    const QString path = folder + QStringLiteral("/state.dat");
    const QByteArray before = "[GLOBAL]\r\nContentLength=17500000\r\nDownloadedSize=9000000\r\n";
    struct Case {
        const char* name;
        std::function<bool(TIniFile&)> write;
    };
    const QString longValue(200, QLatin1Char('x'));
    const Case cases[] = {
        {"WriteStrings", [&](TIniFile& ini) { return ini.WriteStrings({{"GLOBAL", "Url", longValue}}); }},
        {"RewriteSections", [&](TIniFile& ini) {
             // The predicate selects every section for rewriting.
             return ini.RewriteSections([](const QString&) { return true; }, {{"PART_0", "URL", longValue}});
         }},
        {"WriteString", [&](TIniFile& ini) {
             ini.WriteString("GLOBAL", "Url", longValue);
             // WriteString returns nothing, so only the file checks below apply to it.
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TestFolders::WriteAll(path, before));
        TIniFile ini(path);
        // The limit is set per case and restored right after the write, before any assertion can
        // end the test early.
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // 100 bytes is more than the file before (58 bytes) and less than any 200-character value
        // added to it.
        small.rlim_cur = 100;
        // With SIGXFSZ ignored, an oversized write fails with EFBIG instead of killing the test
        // process.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = c.write(ini);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);
        if (std::string(c.name) != "WriteString") {
            EXPECT_FALSE(written);
        }
        EXPECT_EQ(TestFolders::ReadAll(path), before);
        // state.dat is the only file left in the folder, so no temporary file was left behind.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"state.dat"}));
    }
}
