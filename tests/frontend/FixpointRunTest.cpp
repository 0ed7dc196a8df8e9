// Whole runs of the shared sequence with FixpointDownloader's policy: the product entries come
// from Update/Freeware.ini beside the program, and the host window hears of every product and of
// the run's end (wParam -1 with 2, 1 or 0), also on cancel and before a proxy retry.
#include "SequenceFixture.h"

#include <QDir>
#include <csignal>
#include <QFile>
#include <gtest/gtest.h>

namespace {

constexpr quint32 kRunEnd = 0xFFFFFFFFu;
HostMessage RunEnd(qint32 lParam) { return {WM_TMK_PRODUCT, kRunEnd, lParam}; }

const QString kCorrupt = QStringLiteral("The downloaded file is corrupt. Please try again later.");
const QString kNetError = QStringLiteral("Network error, please try again later!");

class FixpointRunTest : public SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        list = TAppFrame().ExeDir + QStringLiteral("Update/Freeware.ini");
        QFile::remove(list);
    }
    void TearDown() override { QFile::remove(list); }

    void WriteFixpointList(const QString& text) const
    {
        ASSERT_TRUE(QDir().mkpath(TAppFrame().ExeDir + QStringLiteral("Update")));
        ASSERT_TRUE(TestFolders::WriteAll(list, ("[Main]\r\nTJIsEnable=0\r\n" + text).toUtf8()));
    }
    int RunFixpoint(const QStringList& arguments) { return Run(arguments, 50ms, std::make_shared<FixpointPolicy>()); }
    QString HandleArgument(std::uint32_t handle) const { return QStringLiteral("FixpointHandle=%1").arg(handle); }

    QString list;
};

} // namespace

TEST_F(FixpointRunTest, BothInstalledThenTheRunEndsWithTwo)
{
    Serve("a.sh", Script("A"));
    Serve("b.sh", Script("B"));
    WriteFixpointList(Section("A", "a.sh", "2", "5") + Section("B", "b.sh", "65537", "1"));

    EXPECT_EQ(RunFixpoint({"A", "B"}), 2);
    const auto record = Record();
    ASSERT_EQ(record.size(), 3u);
    EXPECT_TRUE(Contains(record, Installed(kWParamA)));
    EXPECT_TRUE(Contains(record, Installed(kWParamB)));
    EXPECT_EQ(record.back(), RunEnd(2));
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(Exists("A.exe") && Exists("B.exe"));
}

// Every message goes to the window the command line names, not to the one found by class.
TEST_F(FixpointRunTest, AGivenHandleReceivesEveryMessage)
{
    const QString otherRecord = folders.Path("other-record.txt");
    HostSimProcess other({QStringLiteral("--record"), otherRecord});
    ASSERT_TRUE(other.IsReady());
    Serve("a.sh", Script("A"));
    WriteFixpointList(Section("A", "a.sh", "2", "5"));

    EXPECT_EQ(RunFixpoint({"A", HandleArgument(other.Handle())}), 2);
    EXPECT_EQ(form->Products(), QStringList{"A"});
    EXPECT_EQ(form->FixpointHandle(), other.Handle());
    EXPECT_TRUE(Record().empty());
    const QString text = QString::fromUtf8(TestFolders::ReadAll(otherRecord));
    EXPECT_TRUE(text.contains(QStringLiteral("wParam=%1 lParam=1").arg(kWParamA))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("wParam=%1 lParam=2").arg(kRunEnd))) << text.toStdString();
}

TEST_F(FixpointRunTest, WithoutAHostNothingIsSentAndTheRunStillEnds)
{
    host.reset();
    Serve("a.sh", Script("A"));
    WriteFixpointList(Section("A", "a.sh", "2", "5"));
    EXPECT_EQ(RunFixpoint({"A"}), 2);
    EXPECT_EQ(TestFolders::ReadAll(Mark("A")), QByteArray("\n"));
}

// The second product's digest is wrong: the host hears lParam 0 for it and the file is set aside,
// never installed, however it is signed; one box; the run ends with -1 and 1.
TEST_F(FixpointRunTest, AWrongDigestIsToldAndNeverInstalled)
{
    Serve("a.sh", Script("A"));
    Serve("b.sh", Script("B"));
    WriteFixpointList(Section("A", "a.sh", "2", "5") + Section("B", "b.sh", "65537", "1", QString(32, QLatin1Char('0'))));

    EXPECT_EQ(RunFixpoint({"A", "B"}), 1);
    const auto record = Record();
    EXPECT_TRUE(Contains(record, Rejected(kWParamB)));
    EXPECT_TRUE(Contains(record, Installed(kWParamA)));
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.back(), RunEnd(1));
    EXPECT_EQ(record.size(), 3u);
    EXPECT_EQ(boxes.texts, QStringList{kCorrupt});
    EXPECT_FALSE(QFileInfo::exists(Mark("B")));
    EXPECT_TRUE(Exists("B.exe.bak"));
}

// Nothing can be fetched: the host hears lParam 0 before the configured proxy is tried; when
// that fails too, the network-error box, -1 with 0, and the run ends.
TEST_F(FixpointRunTest, AProxyRetryIsAnnouncedAndAGivenUpDownloadEndsTheProcess)
{
    adjustServices = [](TFrontendServices& services) {
        services.makeDownloader = [] {
            auto d = std::make_unique<TDownloader>();
            d->TimeOutMs = 1000;
            d->TimerIntervalMs = 50;
            d->RestartPauseMs = 20;
            d->RetryPauseMs = 10;
            return d;
        };
    };
    const quint16 closed = FreeLoopbackPort();
    WriteFixpointList(QStringLiteral("[A]\r\nDownloadUrl=http://127.0.0.1:%1/a.sh\r\nmd5=00\r\nGroup=2\r\nOrder=5\r\n").arg(closed));

    EXPECT_EQ(RunFixpoint({"A"}), 0);
    EXPECT_EQ(form->EndReason(), TRunEnd::GivenUp);
    EXPECT_TRUE(processEnds.empty());
    EXPECT_EQ(applicationEnds, 1);
    EXPECT_EQ(Record(), (std::vector<HostMessage>{Rejected(kWParamA), RunEnd(0)}));
    EXPECT_EQ(boxes.texts, QStringList{kNetError});
}

// Nothing requested counts as everything installed.
TEST_F(FixpointRunTest, OnlyTheHandleRequestsNothingAndEndsWithTwo)
{
    WriteFixpointList(QString());
    EXPECT_EQ(RunFixpoint({HandleArgument(host->Handle())}), 2);
    EXPECT_EQ(Record(), std::vector<HostMessage>{RunEnd(2)});
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(FixpointRunTest, AMissingListSkipsEveryProductAndEndsWithZero)
{
    EXPECT_EQ(RunFixpoint({"A", "B"}), 0);
    EXPECT_EQ(Record(), std::vector<HostMessage>{RunEnd(0)});
    EXPECT_EQ(boxes.texts, QStringList{kNetError});
}

// Cancel answered Yes: -1 with 0 while no installer has ended, with 1 once one has.
class FixpointCancelTest : public FixpointRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FixpointCancelTest, TellsTheHostHowFarTheRunGot)
{
    const bool afterAnInstall = GetParam();
    QByteArray big(4 * 1024 * 1024, 'x');
    Serve("a.sh", Script("A"));
    Serve("big.sh", Script("Big") + "exit 0\n#" + big);
    NginxServer slow(www, QStringLiteral("limit_rate 256k;"));
    ASSERT_TRUE(slow.Started());
    const QString bigSection = QStringLiteral("[Big]\r\nDownloadUrl=%1\r\nmd5=00\r\nGroup=1\r\nOrder=9\r\n").arg(slow.Url("/big.sh"));
    WriteFixpointList((afterAnInstall ? Section("A", "a.sh", "2", "5") : QString()) + bigSection);

    StartRun(afterAnInstall ? QStringList{"A", "Big"} : QStringList{"Big"}, 50ms, std::make_shared<FixpointPolicy>());
    if (afterAnInstall) {
        ASSERT_TRUE(WaitUntil([&] { return Contains(Record(), Installed(kWParamA)); }, 20000));
    }
    ASSERT_TRUE(WaitUntil([&] { return form->Downloader() && view->progressPosition >= 1; }, 20000));
    boxes.question = IMessageBoxes::Answer::Yes;
    view->OnCancelRequest();
    EXPECT_TRUE(form->Cancelled());
    EXPECT_TRUE(WaitUntil([&] { return applicationEnds == 1; }));
    EXPECT_EQ(boxes.texts.last(), "Are you sure you want to exit Fixpoint Downloader?");
    const int exitCode = form->ExitCode();
    form.reset(); // the program ends: the message on its way is delivered first
    const HostMessage end = RunEnd(afterAnInstall ? 1 : 0);
    EXPECT_TRUE(WaitUntil([&] { return Contains(Record(), end); }));
    EXPECT_EQ(Record().back(), end);
    EXPECT_EQ(exitCode, 0);
    // The partial download's state stays for the next run, and "Run ended" is the log's last line.
    const TIniFile state(DownloadDir() + "Big.exe.dat");
    EXPECT_GT(state.ReadInt64("GLOBAL", "DownloadedSize", 0), 0);
    EXPECT_LT(state.ReadInt64("GLOBAL", "DownloadedSize", 0), state.ReadInt64("GLOBAL", "ContentLength", 0));
    const QStringList lines = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath())).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("Run ended: %1 of %2 requested products installed (cancelled by the user), outcome %3, exit code 0")
                                          .arg(afterAnInstall ? 1 : 0)
                                          .arg(afterAnInstall ? 2 : 1)
                                          .arg(afterAnInstall ? 1 : 0)))
        << lines.last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(When, FixpointCancelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("AfterAnInstall") : std::string("BeforeAnyInstall"); });

// An installer that outlives the (shortened) wait limit counts as finished and is left running.
TEST_F(FixpointRunTest, AnInstallerPastTheWaitLimitCountsAsFinishedAndKeepsRunning)
{
    const QString pidFile = folders.Path("slow.pid");
    Serve("a.sh", Script("A", QStringLiteral("echo $$ > '%1'; sleep 30").arg(pidFile)));
    WriteFixpointList(Section("A", "a.sh", "2", "5"));
    EXPECT_EQ(Run({"A"}, 50ms, std::make_shared<FixpointPolicy>(300)), 2);
    EXPECT_EQ(Record(), (std::vector<HostMessage>{Installed(kWParamA), RunEnd(2)}));
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("SyncShellExeWaitForProcessEnd: Time Out")) << log.toStdString();
    const qint64 pid = TestFolders::ReadAll(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid_t(pid), 0), 0) << "the installer was stopped";
    // The installer leads a session of its own: its sleep goes with it, and holds no output of
    // the test's open after it.
    ::kill(-pid_t(pid), SIGKILL);
}
