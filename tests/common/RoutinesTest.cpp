/*
 * Checks TAppFrame's folder lookup and the free routines for the temp and system folders, GUID
 * strings and folder sizes. TestFolders supplies the override folders TAppFrame is expected to
 * pick up, and ScopedEnv sets or unsets TMPDIR and XDG_CONFIG_HOME for one test. GetDirSize runs
 * over a built tree holding hidden entries, a read-only folder and symbolic links.
 */
#include "common/AppFrame.h"
#include "common/Routines.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(AppFrame, FoldersFollowTheOverrides)
{
    TestFolders folders;
    TAppFrame frame;
    EXPECT_EQ(frame.CommonAppDataDir, folders.CommonAppData());
    EXPECT_EQ(frame.AppDataDir, folders.AppData());
    EXPECT_TRUE(frame.ExeDir.endsWith('/'));
    EXPECT_TRUE(QFile::exists(frame.ExeDir));
    // The common data folder is only named; TAppFrame does not create it.
    EXPECT_FALSE(QDir(folders.CommonAppData()).exists()); // never created
}

// Indexes 0 to 12 each fill the out argument with a non-empty path without a trailing slash; index
// 0 is the common data folder, and 2 and 5 give the same path.
TEST(AppFrame, SpecialFolderIndexes)
{
    TestFolders folders;
    TAppFrame frame;
    QString folder;
    frame.GetSpecialFolder(0, folder);
    EXPECT_EQ(folder, folders.CommonAppData());
    QString two, five;
    frame.GetSpecialFolder(2, two);
    frame.GetSpecialFolder(5, five);
    EXPECT_FALSE(two.isEmpty());
    EXPECT_EQ(two, five);
    for (int index = 0; index <= 12; ++index) {
        QString f;
        frame.GetSpecialFolder(index, f);
        EXPECT_FALSE(f.isEmpty()) << index;
        EXPECT_FALSE(f.endsWith('/')) << index;
    }
    // Indexes outside 0..12 leave the out argument as it was instead of clearing it.
    QString kept = QStringLiteral("previous");
    frame.GetSpecialFolder(13, kept);
    frame.GetSpecialFolder(-1, kept);
    EXPECT_EQ(kept, QStringLiteral("previous"));
}

TEST(AppFrame, UnsetOverridesFallBackToXdg)
{
    ScopedEnv env;
    env.Unset("NORVIK_APPDATA");
    env.Set("XDG_CONFIG_HOME", QStringLiteral("/x/config/"));
    // The trailing slash of XDG_CONFIG_HOME is dropped: "/x/config/" becomes "/x/config".
    EXPECT_EQ(TAppFrame().AppDataDir, QStringLiteral("/x/config"));
}

TEST(Routines, TempAndSystemFolders)
{
    ScopedEnv env;
    env.Set("TMPDIR", QStringLiteral("/var/tmp"));
    // GetTempDir appends a slash to TMPDIR and falls back to "/tmp/" when the variable is unset.
    EXPECT_EQ(GetTempDir(), QStringLiteral("/var/tmp/"));
    env.Unset("TMPDIR");
    EXPECT_EQ(GetTempDir(), QStringLiteral("/tmp/"));
    EXPECT_TRUE(QDir(GetSystemDir()).exists());
}

TEST(Routines, GuidInRegistryForm)
{
    QString a, b;
    NewGuidString(a);
    NewGuidString(b);
    // Upper-case hex in 8-4-4-4-12 groups inside braces: 32 digits + 4 hyphens + 2 braces = 38
    // characters.
    static const QRegularExpression form(QStringLiteral(R"(^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$)"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_EQ(a.size(), 38);
    EXPECT_NE(a, b);
}

TEST(Routines, DirSizeWalksOnlyPlainFolders)
{
    TestFolders folders;
    const QString root = folders.Path("tree");
    auto file = [&](const QString& rel, int size) { ASSERT_TRUE(TestFolders::WriteAll(root + '/' + rel, QByteArray(size, 'x'))); };
    file("a.bin", 100);
    file(".hidden-file", 7);
    file("sub/b.bin", 20);
    file("sub/deeper/c.bin", 3);
    file(".cache/d.bin", 1000);
    file("locked/e.bin", 5000);
    file("outside/f.bin", 40000);
    // 0555 takes write permission from "locked", and its 5000 bytes are left out of every total
    // below.
    ASSERT_EQ(chmod(QFile::encodeName(root + "/locked").constData(), 0555), 0);
    // A link to a folder outside the tree, and one back to the tree itself: neither is followed.
    ASSERT_EQ(symlink(QFile::encodeName(root + "/outside").constData(), QFile::encodeName(root + "/sub/link").constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(root).constData(), QFile::encodeName(root + "/loop").constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(root + "/a.bin").constData(), QFile::encodeName(root + "/file-link").constData()), 0);

    // Only b.bin and c.bin count, 20 + 3 = 23; following sub/link would add outside's 40000.
    EXPECT_EQ(GetDirSize(root + "/sub/*.*"), 23);
    // Hidden files count but the hidden folder .cache does not, giving 40130.
    const qint64 expected = 100 + 7 + 23 + 40000; // "outside" is a plain folder of the tree itself
    EXPECT_EQ(GetDirSize(root + "/*.*"), expected);
    EXPECT_EQ(GetDirSize(root + "/*"), expected);
    EXPECT_EQ(GetDirSize(root + "/a.bin"), 100);
    EXPECT_EQ(GetDirSize(root + "/missing"), 0);
    EXPECT_EQ(GetDirSize(root + "/missing/*.*"), 0);
    // Write permission is put back so the tree can be deleted afterwards; removing entries from a
    // folder needs it.
    chmod(QFile::encodeName(root + "/locked").constData(), 0755);
}
