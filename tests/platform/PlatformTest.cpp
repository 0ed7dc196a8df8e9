/*
 * Tests the platform helpers that stand in for Windows calls on POSIX: case-insensitive path
 * resolution, Windows attribute words derived from stat facts, drive roots and types read from a
 * mount table, and the private runtime folder. Each test works inside a TestFolders scratch tree
 * and sets variables through its env member.
 */
#include "platform/Drives.h"
#include "platform/FileAttributes.h"
#include "platform/NoCasePath.h"
#include "platform/RuntimeDir.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(NoCasePath, MatchesEveryComponentIgnoringCase)
{
    TestFolders folders;
    ASSERT_TRUE(TestFolders::WriteAll(folders.Path("Norvik/Tidemark V6/Main.Ini"), "x"));
    const QString exact = folders.Path("Norvik/Tidemark V6/Main.Ini");
    // Each component is matched without case against the entries on disk, so the differently cased
    // path resolves to the one that exists.
    EXPECT_EQ(ResolveNoCase(folders.Path("norvik/TIDEMARK v6/main.ini")), exact);
    EXPECT_EQ(ResolveNoCase(exact), exact);
    const QString missing = folders.Path("norvik/other/main.ini");
    // A path with no match comes back unchanged rather than empty.
    EXPECT_EQ(ResolveNoCase(missing), missing);
    // An exact match wins over a different-case sibling.
    ASSERT_TRUE(TestFolders::WriteAll(folders.Path("Norvik/Tidemark V6/main.ini"), "y"));
    EXPECT_EQ(ResolveNoCase(folders.Path("Norvik/Tidemark V6/main.ini")), folders.Path("Norvik/Tidemark V6/main.ini"));
}

TEST(FileAttributes, WordsFromPosixFacts)
{
    TestFolders folders;
    const QString file = folders.Path("plain.txt");
    const QString hidden = folders.Path(".hidden");
    ASSERT_TRUE(TestFolders::WriteAll(file, "x"));
    ASSERT_TRUE(TestFolders::WriteAll(hidden, "x"));
    EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributes(hidden), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributes(folders.Root()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(folders.Path("nothing")), INVALID_FILE_ATTRIBUTES);
    // Mode 0444 removes every write bit, which reads as read-only; SetFileAttributesNormal must
    // then bring the word back to NORMAL.
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0444), 0);
    EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(SetFileAttributesNormal(file));
    EXPECT_EQ(GetFileAttributes(file), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(symlink(QFile::encodeName(folders.Root()).constData(), QFile::encodeName(folders.Path("link")).constData()), 0);
    // A link to a folder reports both the directory bit and the reparse-point bit.
    EXPECT_EQ(GetFileAttributes(folders.Path("link")), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(MountTableDrives, ReadsTheMountTable)
{
    TestFolders folders;
    const QString table = folders.Path("mountinfo");
    // In each line the fifth field is the mount point, with a blank escaped as \040, and the
    // filesystem type follows the '-'; the proc and devtmpfs entries are expected to be left out
    // of the roots.
    ASSERT_TRUE(TestFolders::WriteAll(table,
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "25 1 253:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "26 25 0:5 / /dev rw - devtmpfs udev rw\n"
        "30 25 0:30 / /tmp rw - tmpfs tmpfs rw\n"
        "31 25 0:31 / /mnt/share rw - nfs4 server:/x rw\n"
        "32 25 7:0 / /media/cd ro - iso9660 /dev/loop0 ro\n"
        "33 25 253:1 / /mnt/with\\040blank ro,relatime - xfs /dev/vdb1 rw\n"
        "34 25 0:40 / /var/lib/docker/x rw - overlay overlay rw\n"));
    MountTableDrives drives(table);
    EXPECT_EQ(drives.LogicalDriveRoots(),
              QStringList({"/", "/tmp/", "/mnt/share/", "/media/cd/", "/mnt/with blank/", "/var/lib/docker/x/"}));
    // DriveOf takes the longest mount point that is a whole-component prefix, so /tmpfoo falls to
    // /; it answers without the trailing slash the roots carry, except for /.
    EXPECT_EQ(drives.DriveOf("/var/lib/Norvik/TMKDownloader/"), "/");
    EXPECT_EQ(drives.DriveOf("/tmp/a/b"), "/tmp");
    EXPECT_EQ(drives.DriveOf("/tmpfoo"), "/");
    EXPECT_EQ(drives.DriveOf("/mnt/with blank/z"), "/mnt/with blank");
    // tmpfs counts as a RAM disk, nfs4 as remote, iso9660 as a CD-ROM, and ext4 and overlay as
    // fixed.
    EXPECT_EQ(drives.GetDriveType("/"), DriveType::Fixed);
    EXPECT_EQ(drives.GetDriveType("/tmp/"), DriveType::RamDisk);
    EXPECT_EQ(drives.GetDriveType("/mnt/share"), DriveType::Remote);
    EXPECT_EQ(drives.GetDriveType("/media/cd"), DriveType::CdRom);
    EXPECT_EQ(drives.GetDriveType("/var/lib/docker/x"), DriveType::Fixed);
}

TEST(MountTableDrives, RunningSystemHasARoot)
{
    // Uses the real mount table, so it checks only what any running system has.
    IDrives& drives = SystemDrives();
    EXPECT_FALSE(drives.LogicalDriveRoots().isEmpty());
    const QString drive = drives.DriveOf(QDir::currentPath());
    EXPECT_TRUE(drive.startsWith('/'));
    EXPECT_TRUE(drives.FreeBytes(drive).has_value());
    EXPECT_FALSE(drives.FreeBytes("/no/such/mount").has_value());
}

// Without a runtime folder the program makes a private one; a given one is left as it is, and a
// folder of the same name that others may reach is never taken as it stands.
TEST(RuntimeDir, PrivateFolderWhenNoneIsSet)
{
    TestFolders folders;
    const QByteArray root = QFile::encodeName(folders.Root());
    // The private folder is named after the effective user id, under the root passed in.
    const QByteArray expected = root + "/norvik-runtime-" + QByteArray::number(::geteuid());

    folders.env.Set("XDG_RUNTIME_DIR", folders.Path("given"));
    // A set XDG_RUNTIME_DIR is returned as it is, and nothing is created.
    EXPECT_EQ(EnsureRuntimeDir(root), QFile::encodeName(folders.Path("given")));
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(expected)));

    folders.env.Unset("XDG_RUNTIME_DIR");
    // With the variable unset, the folder is created with mode 0700 and exported into
    // XDG_RUNTIME_DIR.
    EXPECT_EQ(EnsureRuntimeDir(root), expected);
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), expected);
    struct stat info{};
    ASSERT_EQ(::lstat(expected.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // An existing one opened to others is closed again before use.
    folders.env.Unset("XDG_RUNTIME_DIR");
    ASSERT_EQ(::chmod(expected.constData(), 0777), 0);
    EXPECT_EQ(EnsureRuntimeDir(root), expected);
    ASSERT_EQ(::lstat(expected.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A link in its place is refused: the variable stays unset.
    folders.env.Unset("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir(QFile::decodeName(expected)).removeRecursively());
    ASSERT_EQ(::symlink(folders.Root().toLocal8Bit().constData(), expected.constData()), 0);
    EXPECT_TRUE(EnsureRuntimeDir(root).isEmpty());
    EXPECT_TRUE(qgetenv("XDG_RUNTIME_DIR").isEmpty());
}
