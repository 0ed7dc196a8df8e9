// Installer waits: real installers started by the system launcher, and a scripted process for
// counting polls.
#include "frontend/InstallRunner.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

struct Completion {
    QString fileName, params, name;
    int order = 0, group = 0;
    bool onMainThread = false;
};

// A process that is running for a fixed number of polls, then ended; it counts the polls.
struct ScriptedProcess : IProcessHandle {
    ScriptedProcess(int runningPolls, std::atomic<int>& polls) : m_left(runningPolls), m_polls(polls) {}
    bool IsRunning() override
    {
        ++m_polls;
        return m_left-- > 0;
    }
    std::optional<int> ExitCode() const override { return 0; }
    int m_left;
    std::atomic<int>& m_polls;
};

struct ScriptedLauncher : IInstallerLauncher {
    int runningPolls = 0;
    std::atomic<int> polls{0};
    std::unique_ptr<IProcessHandle> Launch(const QString&, const QString&) override
    {
        return std::make_unique<ScriptedProcess>(runningPolls, polls);
    }
};

class InstallRunnerTest : public ::testing::Test {
protected:
    TInstallThread::TInstallFinishedEvent Record()
    {
        return [this](const QString& file, const QString& params, const QString& name, int order, int group) {
            completions.push_back({file, params, name, order, group, QThread::currentThread() == qApp->thread()});
        };
    }
    QString Installer(const QString& name, const QByteArray& body)
    {
        const QString path = folders.Path(name);
        EXPECT_TRUE(TestFolders::WriteAll(path, "#!/bin/sh\n" + body));
        return path;
    }

    TestFolders folders;
    std::vector<Completion> completions;
};

} // namespace

// The end is seen by the first poll after it (30 polls of running stand for 3 s at 100 ms), and
// the event carries the installer's values back to the main thread.
TEST_F(InstallRunnerTest, TheEndIsSeenByTheNextPoll)
{
    auto launcher = std::make_shared<ScriptedLauncher>();
    launcher->runningPolls = 30;
    TInstallRunner runner(launcher);
    runner.SetPollInterval(1ms);
    runner.StartInstall("/x/A.exe", "/S", "A", 5, 2, Record());

    ASSERT_TRUE(WaitUntil([&] { return !completions.empty(); }, 20000));
    EXPECT_EQ(launcher->polls.load(), 31);
    ASSERT_EQ(completions.size(), 1u);
    const Completion& c = completions.front();
    EXPECT_EQ(c.fileName, "/x/A.exe");
    EXPECT_EQ(c.params, "/S");
    EXPECT_EQ(c.name, "A");
    EXPECT_EQ(c.order, 5);
    EXPECT_EQ(c.group, 2);
    EXPECT_TRUE(c.onMainThread);
}

// Each wait completes when its own installer ends, whatever the others do.
TEST_F(InstallRunnerTest, OverlappingInstallersCompleteInTheOrderTheyEnd)
{
    struct SwitchedProcess : IProcessHandle {
        explicit SwitchedProcess(std::atomic<bool>& ended) : m_ended(ended) {}
        bool IsRunning() override { return !m_ended.load(); }
        std::optional<int> ExitCode() const override { return 0; }
        std::atomic<bool>& m_ended;
    };
    struct SwitchedLauncher : IInstallerLauncher {
        std::atomic<bool> firstEnded{false}, secondEnded{false};
        std::unique_ptr<IProcessHandle> Launch(const QString& file, const QString&) override
        {
            return std::make_unique<SwitchedProcess>(file == "first" ? firstEnded : secondEnded);
        }
    };
    auto launcher = std::make_shared<SwitchedLauncher>();
    TInstallRunner runner(launcher);
    runner.SetPollInterval(1ms);
    runner.StartInstall("first", {}, "first", 1, 0, Record());
    runner.StartInstall("second", {}, "second", 2, 0, Record());

    launcher->secondEnded = true;
    ASSERT_TRUE(WaitUntil([&] { return completions.size() == 1; }, 20000));
    EXPECT_EQ(completions[0].name, "second");
    launcher->firstEnded = true;
    ASSERT_TRUE(WaitUntil([&] { return completions.size() == 2; }, 20000));
    EXPECT_EQ(completions[1].name, "first");
}

// Real installers: one that ends after a while completes, and so does one that fails at once.
TEST_F(InstallRunnerTest, RealInstallersCompleteWhenTheyEnd)
{
    const QString slow = Installer("slow.exe", "sleep 1\n");
    const QString quick = Installer("quick.exe", "exit 0\n");
    TInstallRunner runner;
    runner.StartInstall(slow, {}, "slow", 1, 0, Record());
    runner.StartInstall(quick, {}, "quick", 2, 0, Record());
    ASSERT_TRUE(WaitUntil([&] { return completions.size() == 2; }, 20000));
    EXPECT_EQ(completions[0].name, "quick");
    EXPECT_EQ(completions[1].name, "slow");
}

// Neither a file that cannot be started nor a failing installer holds the run: both complete.
TEST_F(InstallRunnerTest, FailedLaunchesAndFailureCodesStillComplete)
{
    const QString failing = Installer("failing.exe", "exit 3\n");
    const QString notExecutable = folders.Path("not-a-program.exe");
    ASSERT_TRUE(TestFolders::WriteAll(notExecutable, QByteArray("MZ") + QByteArray(100, '\0')));
    folders.env.Set("NORVIK_WINE", folders.Path("no-such-runner"));

    TInstallRunner runner;
    runner.StartInstall(folders.Path("missing.exe"), {}, "missing", 1, 0, Record());
    runner.StartInstall(notExecutable, {}, "image", 2, 0, Record());
    runner.StartInstall(failing, {}, "failing", 3, 0, Record());

    ASSERT_TRUE(WaitUntil([&] { return completions.size() == 3; }, 20000));
    QStringList names;
    for (const Completion& c : completions)
        names << c.name;
    names.sort();
    EXPECT_EQ(names, (QStringList{"failing", "image", "missing"}));
}

// A launch that fails is never polled.
TEST_F(InstallRunnerTest, AFileThatCannotBeLaunchedCompletesWithoutPolling)
{
    struct NoLauncher : IInstallerLauncher {
        std::unique_ptr<IProcessHandle> Launch(const QString&, const QString&) override { return nullptr; }
    };
    TInstallRunner runner(std::make_shared<NoLauncher>());
    runner.SetPollInterval(1h); // a poll would never come back within the test
    runner.StartInstall("/x/B.exe", {}, "B", 1, 1, Record());
    ASSERT_TRUE(WaitUntil([&] { return completions.size() == 1; }, 20000));
}

// An event whose form is gone by the time the installer ends is dropped.
TEST_F(InstallRunnerTest, NoEventAfterTheRunnerIsGone)
{
    auto launcher = std::make_shared<ScriptedLauncher>();
    launcher->runningPolls = 20;
    QPointer<TInstallThread> thread;
    {
        TInstallRunner runner(launcher);
        runner.SetPollInterval(5ms);
        thread = runner.StartInstall("/x/C.exe", {}, "C", 1, 1, Record());
    }
    ASSERT_TRUE(WaitUntil([&] { return thread.isNull(); }, 20000));
    EXPECT_TRUE(completions.empty());
}
