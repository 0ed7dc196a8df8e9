// The program as the host starts it.
#include "support/TestEnv.h"

#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QStringList Tree(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next().mid(root.size());
    entries.sort();
    return entries;
}

struct ProgramRun {
    int exitCode = -1;
    bool finished = false;
};

ProgramRun Start(TestFolders& folders, const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", folders.Path("home"));
    env.insert("XDG_CONFIG_HOME", folders.Path("home/.config"));
    env.insert("XDG_DATA_HOME", folders.Path("home/.local/share"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folders.Root());
    process.start(QStringLiteral(NORVIK_DOWNLOADER), args);
    ProgramRun run;
    run.finished = process.waitForFinished(30000);
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    return run;
}

} // namespace

TEST(NorvikDownloader, WithoutArgumentsEndsAtOnceAndCreatesNothing)
{
    TestFolders folders;
    const QStringList before = Tree(folders.Root());
    const ProgramRun run = Start(folders, {});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Tree(folders.Root()), before);
}

TEST(NorvikDownloader, ShowAloneRunsAndEnds)
{
    TestFolders folders;
    const ProgramRun run = Start(folders, {"/Show"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Tree(folders.Root()).contains("/common/Norvik/TMKDownloader"));
}
