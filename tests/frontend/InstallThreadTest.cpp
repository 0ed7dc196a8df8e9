// Installer waits: real installers started by the system launcher (with and without a wait limit,
// logged or not), and a scripted process for counting polls.
#include "frontend/InstallRunner.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>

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

// ---------------------------------------------------------------------------------------------
// Waits with a limit, logged to Downloader.log, with real installers started by the real
// launcher. Every installer gets a pid file as its argument; the long one writes its process id
// there so the test can see it outlive the wait and end it afterwards.

namespace {

constexpr std::uint32_t kRealClock = 0; // a tick step of 0: GetTickCount

struct WaitCase {
    const char* name;
    // The installer's bytes; empty for a file that does not exist.
    QByteArray installer;
    std::uint32_t limitMs;
    std::uint32_t tickStart; // first tick of the fake clock
    std::uint32_t tickStep;  // how far each reading of the fake clock moves it; kRealClock for none
    bool writeLog;
    // Environment for the launcher: NORVIK_WINE's value, or null to leave it unset.
    const char* windowsRunner;
    bool launched;
    bool timedOut;
    // The log's lines without their time stamps, as patterns: {file} and {args} are the
    // installer and its argument, {n} any number, {any} any text; everything else is literal.
    std::vector<QString> log;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const QByteArray kLongInstaller = "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 30\n";
const QByteArray kShortInstaller = "#!/bin/sh\nsleep 0.3\nexit 4\n";
const QString kStart = QStringLiteral("************** SyncShellExeWaitForProcess-> {file} Args: {args}");
const QString kFinished = QStringLiteral("*************** Install Finished: {file}");
const QString kNotStarted = QStringLiteral("*************** Install Not Started: {file} Reason: ");
const QString kTimeOut = QStringLiteral("********** SyncShellExeWaitForProcessEnd: Time Out CurrTime:");

const WaitCase kWaitCases[] = {
    {"EndsBeforeTheLimit", kShortInstaller, 600000, 0, kRealClock, true, nullptr, true, false,
     {kStart, kFinished}},
    {"OutlivesAShortenedLimit", kLongInstaller, 200, 0, kRealClock, true, nullptr, true, true,
     {kStart, kTimeOut + "{n} BeginTime:{n}"}},
    // 4294964795 + 6 readings of 1000 wraps to 3499; the seventh reading is the first past 5000.
    {"TickWrapsBeforeTheLimitPasses", kLongInstaller, 5000, 4294964795u, 1000, true, nullptr, true, true,
     {kStart, kTimeOut + "3499 BeginTime:4294964795"}},
    {"TickWrapsWhileTheInstallerRuns", kShortInstaller, 5000, 4294967293u, 1, true, nullptr, true, false,
     {kStart, kFinished}},
    {"MissingFile", {}, 600000, 0, kRealClock, true, nullptr, false, false,
     {kStart, kNotStarted + "cannot read {file}: {any}"}},
    {"WindowsImageWithoutRunner", QByteArray("MZ") + QByteArray(64, '\0'), 600000, 0, kRealClock, true, "", false, false,
     {kStart, kNotStarted + "{file} is a Windows program and no runner is configured {any}"}},
    {"ExecFails", "echo no interpreter line\n", 600000, 0, kRealClock, true, nullptr, false, false,
     {kStart, kNotStarted + "cannot start {file}: {any}"}},
    // Without logging an ended wait leaves the log alone, but a launch that fails is written.
    {"EndsWithoutLogging", kShortInstaller, 600000, 0, kRealClock, false, nullptr, true, false, {}},
    {"FailsWithoutLogging", {}, 600000, 0, kRealClock, false, nullptr, false, false,
     {kNotStarted + "cannot read {file}: {any}"}},
};

QRegularExpression LinePattern(const QString& pattern, const QString& file, const QString& args)
{
    QString re = QRegularExpression::escape(pattern);
    re.replace(QRegularExpression::escape(QStringLiteral("{file}")), QRegularExpression::escape(file));
    re.replace(QRegularExpression::escape(QStringLiteral("{args}")), QRegularExpression::escape(args));
    re.replace(QRegularExpression::escape(QStringLiteral("{n}")), QStringLiteral("\\d+"));
    re.replace(QRegularExpression::escape(QStringLiteral("{any}")), QStringLiteral(".*"));
    return QRegularExpression(QRegularExpression::anchoredPattern(re));
}

// The log's lines without the 24 characters of time stamp and blank.
QStringList LogMessages(const QString& path)
{
    QStringList messages;
    const QStringList lines = QString::fromUtf8(TestFolders::ReadAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        messages << line.mid(24);
    return messages;
}

// A process of ours that has not ended (a zombie has ended, it only waits to be reaped).
bool ProcessAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z';
}

class InstallWaitTest : public ::testing::TestWithParam<WaitCase> {
protected:
    TestFolders folders;
};

} // namespace

TEST_P(InstallWaitTest, EndsAsTheInstallerAndTheLimitSay)
{
    const WaitCase& c = GetParam();
    const QString file = folders.Path(QStringLiteral("setup %1.exe").arg(c.name));
    const QString pidFile = folders.Path(QStringLiteral("installer.pid"));
    if (!c.installer.isEmpty()) {
        ASSERT_TRUE(TestFolders::WriteAll(file, c.installer));
    }
    if (c.windowsRunner)
        folders.env.Set("NORVIK_WINE", QString::fromLatin1(c.windowsRunner));
    else
        folders.env.Unset("NORVIK_WINE");

    TInstallRunner runner;
    runner.SetWaitLimit(c.limitMs);
    runner.SetWriteLog(c.writeLog);
    if (c.tickStep != kRealClock) {
        auto tick = std::make_shared<std::atomic<std::uint32_t>>(c.tickStart);
        runner.SetTickSource([tick, step = c.tickStep] { return tick->fetch_add(step); });
        runner.SetPollInterval(1ms);
    } else {
        runner.SetPollInterval(10ms);
    }

    std::vector<TInstallResult> results;
    runner.StartInstall(file, pidFile, QStringLiteral("Product"), 3, 2, [&](const TInstallResult& r) { results.push_back(r); });
    ASSERT_TRUE(WaitUntil([&] { return !results.empty(); }, 20000));

    // Whatever ran past the limit must still be running now; end it ourselves.
    pid_t pid = 0;
    if (c.timedOut) {
        ASSERT_TRUE(WaitUntil([&] { return !TestFolders::ReadAll(pidFile).trimmed().isEmpty(); }, 20000));
        pid = TestFolders::ReadAll(pidFile).trimmed().toInt();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ProcessAlive(pid));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    ASSERT_EQ(results.size(), 1u);
    const TInstallResult& r = results.front();
    EXPECT_EQ(r.FileName, file);
    EXPECT_EQ(r.Params, pidFile);
    EXPECT_EQ(r.Name, "Product");
    EXPECT_EQ(r.Order, 3);
    EXPECT_EQ(r.Group, 2);
    EXPECT_EQ(r.Launched, c.launched);
    EXPECT_EQ(r.TimedOut, c.timedOut);
    EXPECT_EQ(r.LaunchError.isEmpty(), c.launched) << r.LaunchError.toStdString();

    const QStringList log = LogMessages(folders.LogPath());
    ASSERT_EQ(log.size(), qsizetype(c.log.size())) << log.join('\n').toStdString();
    for (size_t i = 0; i < c.log.size(); ++i)
        EXPECT_TRUE(LinePattern(c.log[i], file, pidFile).match(log[qsizetype(i)]).hasMatch())
            << "line " << i << ": " << log[qsizetype(i)].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallWaitTest, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A thread started with the older event still hears of a launch that failed, so a form that
// has not moved to the result is not left waiting for it.
TEST_F(InstallRunnerTest, TheOlderEventStillRunsForAFailedLaunch)
{
    TInstallRunner runner;
    runner.StartInstall(folders.Path("missing.exe"), {}, "missing", 1, 0, Record());
    ASSERT_TRUE(WaitUntil([&] { return completions.size() == 1; }, 20000));
    EXPECT_EQ(completions[0].name, "missing");
}
