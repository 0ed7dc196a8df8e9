#include "common/Log.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/wait.h>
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
