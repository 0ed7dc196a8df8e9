#include "common/Log.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QList<QByteArray> Lines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

const QRegularExpression kStamp(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}$)"));

} // namespace

TEST(WriteLog, FirstCallCreatesTheFolderAndOneLine)
{
    TestFolders folders;
    ASSERT_FALSE(QDir(folders.CommonAppData()).exists());
    WriteLog(QStringLiteral("Finished: /tmp/a.exe"));
    const QByteArray bytes = TestFolders::ReadAll(folders.LogPath());
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    ASSERT_EQ(Lines(bytes).size(), 1);
    const QString line = QString::fromUtf8(bytes.chopped(2));
    EXPECT_TRUE(kStamp.match(line.left(23)).hasMatch()) << line.toStdString();
    EXPECT_EQ(line.mid(23), QStringLiteral(" Finished: /tmp/a.exe"));
}

// A run's last line stays the file's last: lines asked for afterwards, from any thread, go to
// standard error; a new run, the file takes lines again. Two runs at once: the first one's end
// closes nothing while the second goes on.
TEST(WriteLog, TheLastLineStaysLastUntilAnotherRunBegins)
{
    TestFolders folders;
    BeginLogRun();
    BeginLogRun();
    WriteLastLog(QStringLiteral("Run ended: the first"));
    WriteLog(QStringLiteral("step"));
    WriteLastLog(QStringLiteral("Run ended: done"));
    std::thread late([] { WriteLog(QStringLiteral("late, from another thread")); });
    late.join();
    WriteLog(QStringLiteral("late, from this thread"));
    QList<QByteArray> lines = Lines(TestFolders::ReadAll(folders.LogPath()));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(" Run ended: done\r")) << lines[2].toStdString();
    // Another file is not closed by it.
    WriteLog(QStringLiteral("elsewhere"), QStringLiteral("Other.log"));
    EXPECT_EQ(Lines(TestFolders::ReadAll(folders.CommonAppData() + "/Norvik/TMKDownloader/Other.log")).size(), 1);

    BeginLogRun();
    WriteLog(QStringLiteral("next run"));
    lines = Lines(TestFolders::ReadAll(folders.LogPath()));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].endsWith(" next run\r")) << lines[3].toStdString();
    WriteLastLog(QStringLiteral("Run ended: next"));
}

TEST(WriteLog, KindsOfLine)
{
    TestFolders folders;
    WriteLog(QStringLiteral("="));
    WriteLog(QString());
    WriteLog(QStringLiteral("two\r\nlines"));
    WriteLog(QStringLiteral("é中"));
    const QByteArray bytes = TestFolders::ReadAll(folders.LogPath());
    const QList<QByteArray> parts = bytes.split('\n');
    ASSERT_EQ(parts.size(), 6);
    EXPECT_EQ(parts[0], QByteArray(31, '=') + '\r');
    EXPECT_EQ(parts[1], "\r");
    EXPECT_TRUE(kStamp.match(QString::fromUtf8(parts[2].left(23))).hasMatch());
    EXPECT_EQ(parts[2].mid(23), " two\r");
    EXPECT_EQ(parts[3], "lines\r");
    EXPECT_EQ(parts[4].mid(23), QStringLiteral(" é中\r").toUtf8());
    EXPECT_EQ(parts[5], "");
}

TEST(WriteLog, ExistingContentStaysWholeAndALastLineGetsItsEnd)
{
    TestFolders folders;
    QByteArray old;
    for (int i = 0; i < 50000; ++i)
        old += "2020-01-01 00:00:00 000 old line " + QByteArray::number(i) + "\r\n";
    old += "unterminated";
    ASSERT_TRUE(TestFolders::WriteAll(folders.LogPath(), old));
    WriteLog(QStringLiteral("new"));
    const QByteArray bytes = TestFolders::ReadAll(folders.LogPath());
    ASSERT_TRUE(bytes.startsWith(old + "\r\n"));
    EXPECT_TRUE(bytes.endsWith(" new\r\n"));
    EXPECT_EQ(bytes.size(), old.size() + 2 + 23 + 6);
}

TEST(WriteLog, UnwritableFolderIsIgnored)
{
    TestFolders folders;
    // A file where the folder should be: nothing can be created, and the call still returns.
    ASSERT_TRUE(TestFolders::WriteAll(folders.CommonAppData() + QStringLiteral("/Norvik"), "x"));
    WriteLog(QStringLiteral("lost"));
    EXPECT_EQ(TestFolders::ReadAll(folders.CommonAppData() + QStringLiteral("/Norvik")), "x");
}

TEST(WriteLog, TwoProcessesAppendingLoseNoLine)
{
    TestFolders folders;
    constexpr int kLines = 1000;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            for (int i = 0; i < kLines; ++i)
                WriteLog(QStringLiteral("writer %1 line %2").arg(c).arg(i));
            // _exit skips the exit handlers, so the child writes its queue out first, as the
            // programs' own immediate end does.
            if (!FlushLog(10000))
                _exit(2);
            _exit(0);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const QList<QByteArray> lines = Lines(TestFolders::ReadAll(folders.LogPath()));
    ASSERT_EQ(lines.size(), 2 * kLines);
    int next[2] = {0, 0};
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.mid(24).trimmed().split(' ');
        ASSERT_EQ(words.size(), 4) << line.constData();
        const int writer = words[1].toInt();
        // Each writer's lines arrive whole and in its own order.
        EXPECT_EQ(words[3].toInt(), next[writer]++);
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

// Threads of one process: every line arrives once, whole, and each thread's lines in its order.
TEST(WriteLog, ThreadsOfOneProcessKeepTheirOrder)
{
    TestFolders folders;
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                WriteLog(QStringLiteral("writer %1 line %2").arg(t).arg(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(FlushLog());
    const QList<QByteArray> lines = Lines(TestFolders::ReadAll(folders.LogPath()));
    ASSERT_EQ(lines.size(), kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.mid(24).trimmed().split(' ');
        ASSERT_EQ(words.size(), 4) << line.constData();
        const int writer = words[1].toInt();
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, kThreads);
        EXPECT_EQ(words[3].toInt(), next[size_t(writer)]++);
    }
}

// Another process holds the log's lock: the caller does not wait for it. With the wait bound
// longer than the hold, the lines go in once the lock is free, after the other's line and in
// their order; with a short bound they go in without the lock. No line is lost either way.
class LockHeldElsewhere : public ::testing::TestWithParam<bool> {};

TEST_P(LockHeldElsewhere, CallersGoOnAndNoLineIsLost)
{
    const bool waitsForTheLock = GetParam();
    TestFolders folders;
    ASSERT_TRUE(TestFolders::WriteAll(folders.LogPath(), QByteArray()));
    SetLogLockWaitMs(waitsForTheLock ? 120000 : 20);

    // The other process takes the lock, says so, and writes its line and lets go when told.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const int fd = ::open(QFile::encodeName(folders.LogPath()).constData(), O_RDWR | O_APPEND);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1)
            _exit(1);
        const char line[] = "2020-01-01 00:00:00 000 the other process\r\n";
        if (::write(fd, line, sizeof line - 1) != ssize_t(sizeof line - 1))
            _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    for (int i = 0; i < 3; ++i)
        WriteLog(QStringLiteral("while held %1").arg(i));
    if (waitsForTheLock) {
        // Every call has returned; the lines wait for the lock on the log's thread.
        EXPECT_FALSE(FlushLog(0));
        QFile file(folders.LogPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("while held"));
    } else {
        ASSERT_TRUE(FlushLog());
    }
    ASSERT_EQ(::write(release[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(FlushLog());
    SetLogLockWaitMs(2000);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);

    const QList<QByteArray> lines = Lines(TestFolders::ReadAll(folders.LogPath()));
    ASSERT_EQ(lines.size(), 4) << TestFolders::ReadAll(folders.LogPath()).constData();
    QList<QByteArray> ours;
    for (const QByteArray& line : lines)
        if (line.contains("while held"))
            ours << line.mid(24).trimmed();
    EXPECT_EQ(ours, (QList<QByteArray>{"while held 0", "while held 1", "while held 2"}));
    if (waitsForTheLock) {
        EXPECT_TRUE(lines[0].contains("the other process"));
    }
}

INSTANTIATE_TEST_SUITE_P(Bound, LockHeldElsewhere, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("LongerThanTheHold") : std::string("Short"); });

// Every way a process ends writes the lines it logged: returning from main, exit(),
// FlushLog() before _exit() as the programs do when they end at once, and an uncaught exception
// or a fatal signal under the programs' failure handler. Also while another process holds the
// lock for a moment.
struct ExitCase {
    const char* mode;
    bool lockHeld;
};

class LogAtExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(LogAtExit, KeepsEveryLine)
{
    const ExitCase& c = GetParam();
    TestFolders folders;
    constexpr int kLines = 3000;
    ASSERT_TRUE(TestFolders::WriteAll(folders.LogPath(), QByteArray()));
    int holder = -1;
    if (c.lockHeld) {
        holder = ::open(QFile::encodeName(folders.LogPath()).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }
    QProcess helper;
    helper.start(QStringLiteral(LOG_EXIT_HELPER), {QString::fromLatin1(c.mode), QString::number(kLines)});
    ASSERT_TRUE(helper.waitForStarted());
    if (c.lockHeld) {
        // Long enough for the helper to have queued its lines and be waiting for the lock.
        helper.waitForFinished(500);
        ::close(holder);
    }
    ASSERT_TRUE(helper.waitForFinished(60000));
    const bool segv = std::string(c.mode) == "segv";
    const bool crash = segv || std::string(c.mode) == "throw";
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), crash ? 3 : 0);
    const QList<QByteArray> lines = Lines(TestFolders::ReadAll(folders.LogPath()));
    ASSERT_GE(lines.size(), kLines);
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(lines[i].mid(24).trimmed(), "exit helper line " + QByteArray::number(i));
    if (crash) {
        // The failure's own line and its backtrace come after every line logged before it.
        ASSERT_GT(lines.size(), kLines);
        EXPECT_EQ(lines[kLines].mid(24).trimmed(),
                  segv ? QByteArray("Fatal failure: segmentation fault")
                       : QByteArray("Fatal failure: uncaught exception: helper failure"));
    } else {
        EXPECT_EQ(lines.size(), kLines);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, LogAtExit,
                         ::testing::Values(ExitCase{"return", false}, ExitCase{"exit", false},
                                           ExitCase{"flush_exit", false}, ExitCase{"throw", false},
                                           ExitCase{"return", true}, ExitCase{"flush_exit", true},
                                           ExitCase{"segv", false}, ExitCase{"segv", true}),
                         [](const auto& info) {
                             return std::string(info.param.mode) + (info.param.lockHeld ? "_lock_held" : "");
                         });
