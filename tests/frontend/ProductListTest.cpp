/*
 * Tests the product list reader and its helpers against small lists written into a private test
 * folder. ReadProductEntry looks up the section named by the entry's Name without regard to case,
 * fills the entry from it and sets the caller's isSubmit from the Option section.
 * MissingUrlReason, LoadProductNames and ReadTestUrl read the same kind of file. ProductNumber and
 * SafeFileName are checked as pure functions on text.
 */
#include "frontend/ProductList.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

class ProductListTest : public ::testing::Test {
protected:
    // A failing ASSERT here returns only from this helper, not from the test that called it.
    void List(const QByteArray& text) { ASSERT_TRUE(TestFolders::WriteAll(path, text)); }

    TestFolders folders;
    // This depends on folders being declared first, since members are initialised in declaration
    // order.
    const QString path = folders.Path("FreeWare.dat");
};

} // namespace

TEST_F(ProductListTest, EntryValuesAndTheirDefaults)
{
    // Option carries IsSubmit, Full sets every key, and Bare lacks pmt, md5, Group and Order so
    // that their defaults show.
    List("[Option]\r\nIsSubmit=0\r\n"
         "[Full]\r\nDownloadUrl=http://h/f.exe\r\nmd5=ABC\r\npmt=/S\r\nVeryCmd=/V\r\nShowName=Full Name\r\nGroup=2\r\nOrder=5\r\n"
         "[Bare]\r\nDownloadUrl=http://h/b.exe\r\nVeryCmd=/verysilent\r\nShowName=X\r\n");

    // It starts at 1, so reading 0 proves the value came from the Option section.
    int isSubmit = 1;
    TProductEntry full;
    full.Name = "full"; // sections match without regard to case
    // Name is the key that is looked up and is then replaced by a ShowName longer than one
    // character.
    ReadProductEntry(path, full, isSubmit);
    EXPECT_EQ(isSubmit, 0);
    EXPECT_EQ(full.Name, "Full Name");
    EXPECT_EQ(full.DownloadUrl, "http://h/f.exe");
    EXPECT_EQ(full.Md5, "ABC");
    EXPECT_EQ(full.Params, "/S");
    EXPECT_EQ(full.Group, "2");
    EXPECT_EQ(full.Order, "5");

    TProductEntry bare;
    bare.Name = "Bare";
    ReadProductEntry(path, bare, isSubmit);
    EXPECT_EQ(bare.Name, "Bare") << "a one-character ShowName is ignored";
    EXPECT_EQ(bare.Params, "/verysilent") << "VeryCmd stands in for a missing pmt";
    // Without Group and Order keys the entry gets "0" and "1".
    EXPECT_EQ(bare.Group, "0");
    EXPECT_EQ(bare.Order, "1");
}

TEST_F(ProductListTest, AMissingListOrSectionLeavesTheEntryEmpty)
{
    int isSubmit = 1;
    TProductEntry entry;
    entry.Name = "A";
    // The stale URL shows that a list which does not exist clears the field instead of keeping the
    // old value; with no Option section read, isSubmit stays 1.
    entry.DownloadUrl = "stale";
    ReadProductEntry(path, entry, isSubmit);
    EXPECT_TRUE(entry.DownloadUrl.isEmpty());
    EXPECT_EQ(isSubmit, 1);

    // The list now exists but has no section A: the URL is still cleared and Name keeps the name
    // that was looked up.
    List("[B]\r\nDownloadUrl=http://h/b.exe\r\n");
    ReadProductEntry(path, entry, isSubmit);
    EXPECT_TRUE(entry.DownloadUrl.isEmpty());
    EXPECT_EQ(entry.Name, "A");
}

// A product skipped for want of a URL is skipped for one of three reasons, and the log names it.
TEST_F(ProductListTest, MissingUrlReasonSaysWhatIsMissing)
{
    // The three checks come in order: the file exists, then the section, then its DownloadUrl key.
    EXPECT_EQ(MissingUrlReason(path, "A"), "the product list " + path + " does not exist");
    List("[B]\r\nDownloadUrl=http://h/b.exe\r\n[C]\r\nmd5=00\r\n");
    EXPECT_EQ(MissingUrlReason(path, "A"), "the product list " + path + " has no product of that name");
    EXPECT_EQ(MissingUrlReason(path, "C"), "no download URL in " + path);
    EXPECT_EQ(MissingUrlReason(path, "c"), "no download URL in " + path) << "sections match without regard to case";
}

TEST_F(ProductListTest, EverySectionIsAProductName)
{
    // Option counts as a name as well; the names are appended after what the list already held, in
    // file order, and a missing file adds nothing.
    List("[Option]\r\nIsSubmit=1\r\n[A]\r\n[B]\r\n");
    QStringList names{"first"};
    LoadProductNames(path, names);
    EXPECT_EQ(names, (QStringList{"first", "Option", "A", "B"}));
    QStringList none;
    LoadProductNames(folders.Path("missing.dat"), none);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(ProductListTest, TestUrl)
{
    EXPECT_TRUE(ReadTestUrl(folders.Path("test.ini")).isEmpty());
    ASSERT_TRUE(TestFolders::WriteAll(folders.Path("test.ini"), "[Test]\r\nUPT_URL=http://h/list.dat\r\n"));
    EXPECT_EQ(ReadTestUrl(folders.Path("test.ini")), "http://h/list.dat");
}

TEST(ProductNumber, DecimalTextCutTo16Bits)
{
    // Blanks are trimmed, the text is read as decimal and only the low 16 bits are kept: 65537 is
    // 65536 + 1, so it gives 1, and -1 gives 65535; hex or letters give 0.
    const std::pair<const char*, quint16> cases[] = {
        {"5", 5}, {"65537", 1}, {" 7 ", 7}, {"0", 0}, {"", 0}, {"abc", 0}, {"0x10", 0}, {"-1", 65535},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ProductNumber(QString::fromLatin1(text)), expected) << text;
}

TEST(SafeFileName, OrdinaryNamesStayAndEscapingOnesAreRefused)
{
    // Inner dots, blanks, parentheses and non-ASCII letters are kept as they are.
    for (const char* name : {"Notes", "Photo Viewer", "a..b", "Setup (x64)", "\u00e9t\u00e9"})
        EXPECT_EQ(SafeFileName(QString::fromUtf8(name)), QString::fromUtf8(name)) << name;
    // Empty and dot-only names, either slash, absolute paths and control characters such as tab,
    // newline and DEL all give an empty result.
    for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "tab\there", "nl\n", "del\x7f"})
        EXPECT_TRUE(SafeFileName(QString::fromUtf8(name)).isEmpty()) << name;
}

// Both programs read the optional sha256 beside md5; an entry without one, or a reading that
// finds no list, leaves it empty, and a stale value never survives a new reading.
TEST_F(ProductListTest, Sha256IsReadByBothProgramsAndClearedByEveryReading)
{
    const QByteArray sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    // The digest has blanks around it, and the reading must trim them.
    List("[A]\r\nDownloadUrl=http://h/a.exe\r\nmd5=00\r\nsha256= " + sha + " \r\n[B]\r\nDownloadUrl=http://h/b.exe\r\nmd5=00\r\n");
    for (const bool extended : {true, false}) {
        int isSubmit = 1;
        TProductEntry a;
        a.Name = "A";
        ReadProductEntry(path, a, isSubmit, extended);
        EXPECT_EQ(a.Sha256, QString::fromLatin1(sha));
        // The copy starts with A's digest, so the empty result proves the reading cleared it.
        TProductEntry b = a;
        b.Name = "B";
        ReadProductEntry(path, b, isSubmit, extended);
        EXPECT_TRUE(b.Sha256.isEmpty());
        TProductEntry missing = a;
        ReadProductEntry(folders.Path("absent.dat"), missing, isSubmit, extended);
        EXPECT_TRUE(missing.Sha256.isEmpty());
    }
}
