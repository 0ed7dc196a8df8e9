/*
 * Tests PosixInstallerLauncher by starting small shell scripts written into scratch folders and
 * reading back the files they write. The cases cover splitting arguments without a shell, a
 * session of the child's own, reaping only its own child, and exit codes. They also cover handing
 * Windows images to the runner named by NORVIK_WINE, files that cannot be launched, and retrying
 * while the file is still open for writing. Launch gives a process handle or nothing, while
 * TryLaunch also gives an error text.
 */
#include "platform/PosixInstallerLauncher.h"

#include "PrivateSessionBus.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared for posix_spawn, which is handed this process's environment explicitly.
extern char** environ;

namespace {

// A script as a download leaves it: no execute bit.
QString WriteScript(const TestFolders& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.Path(name);
    TestFolders::WriteAll(path, "#!/bin/sh\n" + body);
    // Leaves every execute bit off, so a passing run shows the launcher sets ExeOwner itself
    // before starting the file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return path;
}

bool WaitForEnd(IProcessHandle& process)
{
    // Polls IsRunning for up to 20 s; false means the process was still running at the deadline.
    return WaitUntil([&] { return !process.IsRunning(); }, 20000);
}

QStringList Lines(const QString& path)
{
    QString text = QString::fromUtf8(TestFolders::ReadAll(path));
    // Drops one trailing newline so the last line does not split into an extra empty entry.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

TEST(PosixInstallerLauncherTest, PassesArgumentsUnchangedWithoutAShell)
{
    TestFolders dir;
    const QString out = dir.Path(QStringLiteral("args.txt"));
    // The script prints each argument it got on a line of its own, so the file shows the exact
    // split.
    const QString script = WriteScript(dir, QStringLiteral("setup.sh"),
                                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.toUtf8() + "'\n");

    PosixInstallerLauncher launcher;
    // Quotes keep the /D argument whole, as the Windows split does; $HOME, the backquotes and *
    // must come through literally, which holds only if no shell sees them.
    auto process = launcher.Launch(script, QStringLiteral(R"(/S "/D=C:\Program Files\App" $HOME;id `id` *)"));
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitForEnd(*process));
    EXPECT_EQ(process->ExitCode(), 0);
    EXPECT_EQ(Lines(out), (QStringList{"/S", R"(/D=C:\Program Files\App)", "$HOME;id", "`id`", "*"}));
    EXPECT_TRUE(QFileInfo(script).permissions() & QFile::ExeOwner);
}

TEST(PosixInstallerLauncherTest, ChildHasASessionOfItsOwnAndIsReapedWhenItEnds)
{
    TestFolders dir;
    const QString out = dir.Path(QStringLiteral("ids.txt"));
    // Process id, then session id, as the child sees them.
    const QString script = WriteScript(dir, QStringLiteral("ids.sh"),
                                       "echo $$ > '" + out.toUtf8() + "'\nps -o sid= -p $$ >> '" + out.toUtf8() + "'\n");

    PosixInstallerLauncher launcher;
    auto process = launcher.Launch(script, QString());
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitForEnd(*process));
    const QStringList ids = Lines(out);
    ASSERT_EQ(ids.size(), 2);
    const pid_t child = ids[0].trimmed().toInt();
    const pid_t session = ids[1].trimmed().toInt();
    EXPECT_EQ(session, child) << "the installer leads a new session";
    // It also differs from the test's own session, so it is not merely inherited.
    EXPECT_NE(session, getsid(0));
    // No zombie left behind: the process id is gone, not merely ended.
    EXPECT_EQ(kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(PosixInstallerLauncherTest, LeavesOtherChildrenStatusToTheirOwner)
{
    TestFolders dir;
    const QString script = WriteScript(dir, QStringLiteral("quick.sh"), "exit 0\n");

    // A child of someone else in this process, ending with a status of its own.
    pid_t other = 0;
    // Spawned outside the launcher, so its exit status belongs to this test; had the launcher
    // reaped children other than its own, waitpid below would find none.
    char* otherArgv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 9"), nullptr};
    ASSERT_EQ(posix_spawn(&other, "/bin/sh", nullptr, nullptr, otherArgv, environ), 0);

    PosixInstallerLauncher launcher;
    auto process = launcher.Launch(script, QString());
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitForEnd(*process));

    int status = 0;
    // The status 9 must still be waiting here after the launcher has reaped its own child.
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
}

TEST(PosixInstallerLauncherTest, ReportsAFailureExitCode)
{
    TestFolders dir;
    PosixInstallerLauncher launcher;
    auto process = launcher.Launch(WriteScript(dir, QStringLiteral("fail.sh"), "exit 3\n"), QString());
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitForEnd(*process));
    // The script's exit status comes back unchanged through ExitCode.
    EXPECT_EQ(process->ExitCode(), 3);
}

// Windows images go to the configured runner with the image and its arguments.
TEST(PosixInstallerLauncherTest, HandsAWindowsImageToTheRunner)
{
    TestFolders dir;
    const QString out = dir.Path(QStringLiteral("runner.txt"));
    const QString runner = WriteScript(dir, QStringLiteral("fake-wine"),
                                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.toUtf8() + "'\n");
    // The runner must be executable itself, unlike the scripts the launcher is asked to start.
    QFile::setPermissions(runner, QFile::permissions(runner) | QFile::ExeOwner);
    const QString image = dir.Path(QStringLiteral("Setup.exe"));
    // The file begins with the same header bytes the unlaunchable Windows cases use, padded to 64
    // bytes.
    TestFolders::WriteAll(image, QByteArray("MZ\x90\x00", 4) + QByteArray(60, '\0'));
    dir.env.Set("NORVIK_WINE", runner);

    PosixInstallerLauncher launcher;
    auto process = launcher.Launch(image, QStringLiteral(R"(/VERYSILENT "/DIR=x y")"));
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitForEnd(*process));
    // The runner gets the image path first, then the split arguments.
    EXPECT_EQ(Lines(out), (QStringList{image, "/VERYSILENT", "/DIR=x y"}));
}

struct UnlaunchableCase {
    const char* name;
    QByteArray content; // empty: the file is not created
    const char* runner; // NORVIK_WINE; nullptr leaves it unset and PATH without wine
};

void PrintTo(const UnlaunchableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnlaunchableTest : public testing::TestWithParam<UnlaunchableCase> {};

TEST_P(UnlaunchableTest, GivesNoProcess)
{
    TestFolders dir;
    const QString file = dir.Path(QStringLiteral("Setup.exe"));
    if (!GetParam().content.isEmpty())
        TestFolders::WriteAll(file, GetParam().content);
    if (GetParam().runner) {
        dir.env.Set("NORVIK_WINE", QString::fromUtf8(GetParam().runner));
    } else {
        dir.env.Unset("NORVIK_WINE");
        // PATH points at a folder that is never created, so no wine installed on the system can be
        // found.
        dir.env.Set("PATH", dir.Path(QStringLiteral("empty-bin")));
    }

    PosixInstallerLauncher launcher;
    // Covers a missing file, a text file with no script line, and a Windows image with no usable
    // runner.
    EXPECT_FALSE(launcher.Launch(file, QStringLiteral("/S")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlaunchableTest,
    testing::Values(UnlaunchableCase{"missing", QByteArray(), nullptr},
                    UnlaunchableCase{"not_a_program", "just some text\n", nullptr},
                    UnlaunchableCase{"windows_image_without_runner", QByteArray("MZ\x90\x00", 4), nullptr},
                    UnlaunchableCase{"windows_image_runner_missing", QByteArray("MZ\x90\x00", 4), "/nonexistent/wine"}),
    [](const testing::TestParamInfo<UnlaunchableCase>& info) { return std::string(info.param.name); });

TEST(PosixInstallerLauncherTest, EmptyFileNameGivesNoProcess)
{
    PosixInstallerLauncher launcher;
    EXPECT_FALSE(launcher.Launch(QString(), QStringLiteral("/S")));
}



// A file still open for writing cannot be started ("Text file busy"). A writer that closes a
// moment later (as a descriptor inherited by a child that another thread is starting does) is
// waited for; one that stays ends the launch after a few attempts, with the reason.
struct BusyCase {
    const char* name;
    int closeAfterMs; // -1: the writer stays open
    bool starts;
};

class BusyFile : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyFile, LaunchWaitsForAWriterThatGoes)
{
    const BusyCase c = GetParam();
    TestFolders dir;
    const QString out = dir.Path(QStringLiteral("ran.txt"));
    const QString script = WriteScript(dir, QStringLiteral("setup.sh"), "echo ran > '" + out.toUtf8() + "'\n");
    QFile::setPermissions(script, QFileInfo(script).permissions() | QFile::ExeOwner);
    // O_CLOEXEC keeps this writer out of the launched child, so only this descriptor keeps the
    // file busy.
    const int writer = ::open(QFile::encodeName(script).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::thread closer;
    if (c.closeAfterMs >= 0)
        closer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.closeAfterMs));
            ::close(writer);
        });

    PosixInstallerLauncher launcher;
    // A short pause between attempts lets the 60 ms writer end within the attempts, while the one
    // that never closes still makes every attempt fail.
    launcher.BusyPauseMs = 20;
    TLaunchAttempt attempt = launcher.TryLaunch(script, QString());
    // In the NeverClosed case the writer is closed only after TryLaunch has returned, so every
    // attempt sees it open.
    if (closer.joinable())
        closer.join();
    else
        ::close(writer);
    EXPECT_EQ(bool(attempt.process), c.starts) << attempt.error.toStdString();
    if (c.starts) {
        ASSERT_TRUE(WaitForEnd(*attempt.process));
        EXPECT_EQ(TestFolders::ReadAll(out), "ran\n");
    } else {
        // The error carries the system's reason for the failed start.
        EXPECT_TRUE(attempt.error.contains(QStringLiteral("Text file busy"))) << attempt.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, BusyFile,
                         ::testing::Values(BusyCase{"ClosedSoon", 60, true}, BusyCase{"NeverClosed", -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
