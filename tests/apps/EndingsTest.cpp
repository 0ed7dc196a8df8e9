// Every way a run ends, through the real programs as the host starts them: a private session bus
// carries their messages to the host simulator, nginx serves the installers, signals are real
// kills and a lost display is a private Xvfb that is stopped. Each row checks what the host heard,
// the log's last line, a product's state file and the exit status.
#include "apps/ProgramRun.h"
#include "common/IniFile.h"
#include "common/Md5.h"
#include "net/PeerProcess.h"
#include "platform/HostMessages.h"
#include "platform/HostSimProcess.h"
#include "platform/PrivateSessionBus.h"
#include "report/LoopbackHttpServer.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "support/XDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

struct HostMessage {
    quint32 wParam = 0;
    qint32 lParam = 0;
    bool operator==(const HostMessage&) const = default;
};

void PrintTo(const HostMessage& m, std::ostream* os) { *os << "{wParam=" << m.wParam << " lParam=" << m.lParam << "}"; }

constexpr quint32 kRunEnd = 0xFFFFFFFFu;
// Group × 65536 + Order of the products below.
constexpr quint32 kA = 2 * 65536 + 5;
constexpr quint32 kMissing = 1 * 65536 + 1;
constexpr quint32 kBig = 1 * 65536 + 9;
constexpr quint32 kNoProgram = 3 * 65536 + 1;

HostMessage Installed(quint32 w) { return {w, 1}; }
HostMessage Rejected(quint32 w) { return {w, 0}; }
HostMessage RunEnd(qint32 outcome) { return {kRunEnd, outcome}; }

enum class Program { Norvik, Fixpoint };

enum class Scenario {
    AllDone,
    GivenUpAfterInstall, // A installs while M (missing on the server) is given up
    LaunchFails,         // the verified file is no program
    SignalBeforeInstall, // a kill while Big downloads
    SignalAfterInstall,  // A installed, then a kill while Big downloads
    DisplayLost,         // A installed, then the X server goes away while Big downloads
    FolderBusy,          // a first run's installer hangs; a second run waits past its bound
    NoProduct,           // FixpointDownloader with only its host handle
};

enum class StateFile { Complete, Partial, Absent };

struct EndingCase {
    const char* name;
    Program program;
    Scenario scenario;
    int signal = 0;
    std::vector<HostMessage> record; // what the host heard, in order
    const char* lastLine;            // the log's last line (a pattern)
    const char* product;             // whose state file is checked
    StateFile state;
    int exitCode;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// The peers every run here meets: a private session bus, nginx, the host simulator.
class RunPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.IsRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(QDir().mkpath(www));
        ASSERT_TRUE(QDir().mkpath(DownloadDir()));
        // A large installer served slowly keeps a download going while the test acts.
        ASSERT_TRUE(TestFolders::WriteAll(www + "/big.sh", "#!/bin/sh\nexit 0\n#" + QByteArray(8 * 1024 * 1024, 'x')));
        nginx = std::make_unique<NginxServer>(www, QStringLiteral("limit_rate 128k;"));
        ASSERT_TRUE(nginx->Started()) << nginx->Log().toStdString();
        host = std::make_unique<HostSimProcess>(QStringList{"--record", recordPath});
        ASSERT_TRUE(host->IsReady());
    }

    QString DownloadDir() const { return folders.CommonAppData() + "/Norvik/TMKDownloader/"; }

    // An installer that leaves a mark with its arguments after `before`.
    QString Serve(const QString& file, const QString& before = QString()) const
    {
        const QByteArray script = QStringLiteral("#!/bin/sh\n%1\necho \"$@\" > '%2'\n").arg(before, folders.Path(file + ".mark")).toUtf8();
        return ServeBytes(file, script);
    }
    QString ServeBytes(const QString& file, const QByteArray& bytes) const
    {
        EXPECT_TRUE(TestFolders::WriteAll(www + "/" + file, bytes));
        Md5Context md5;
        md5.Update(bytes.constData(), std::size_t(bytes.size()));
        return DigestToHex(md5.Final());
    }
    QString Section(const QString& name, const QString& file, const QString& md5, int group, int order) const
    {
        return QStringLiteral("[%1]\r\nDownloadUrl=%2\r\nmd5=%3\r\nGroup=%4\r\nOrder=%5\r\n")
            .arg(name, nginx->Url("/" + file), md5)
            .arg(group)
            .arg(order);
    }
    // Waits (bounded) in the installer until the host's record holds `wParam`.
    QString AfterHostHeard(quint32 wParam) const
    {
        return QStringLiteral("n=0; until grep -q 'wParam=%1 ' '%2' 2>/dev/null || [ $n -ge 400 ]; do sleep 0.05; n=$((n+1)); done")
            .arg(wParam)
            .arg(recordPath);
    }

    // FreeWare.dat for NorvikDownloader, or a copy of FixpointDownloader with its Update/Freeware.ini.
    QString Prepare(Program program, const QString& sections, bool listReport = false)
    {
        if (program == Program::Norvik) {
            EXPECT_TRUE(TestFolders::WriteAll(DownloadDir() + "FreeWare.dat", sections.toUtf8()));
            return QStringLiteral(NORVIK_DOWNLOADER);
        }
        const QString dir = folders.Path("program");
        EXPECT_TRUE(QDir().mkpath(dir + "/Update"));
        const QString copy = dir + "/FixpointDownloader";
        if (!QFileInfo::exists(copy)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), copy));
        }
        EXPECT_TRUE(TestFolders::WriteAll(dir + "/Update/Freeware.ini",
                                          QStringLiteral("[Main]\r\nTJIsEnable=%1\r\n").arg(listReport ? 1 : 0).toUtf8() + sections.toUtf8()));
        return copy;
    }
    QStringList Arguments(Program program, QStringList products, const HostSimProcess& to) const
    {
        if (program == Program::Fixpoint)
            products << QStringLiteral("FixpointHandle=%1").arg(to.Handle());
        return products;
    }

    static std::vector<HostMessage> Record(const QString& path)
    {
        std::vector<HostMessage> messages;
        const QRegularExpression pattern(QStringLiteral("msg=0x8190 wParam=(\\d+) lParam=(-?\\d+)"));
        for (const QString& line : QString::fromUtf8(TestFolders::ReadAll(path)).split('\n', Qt::SkipEmptyParts)) {
            const auto match = pattern.match(line);
            if (match.hasMatch())
                messages.push_back({match.captured(1).toUInt(), match.captured(2).toInt()});
        }
        return messages;
    }
    bool HostHeard(const HostMessage& m) const
    {
        const auto r = Record(recordPath);
        return std::find(r.begin(), r.end(), m) != r.end();
    }
    QString Log() const { return QString::fromUtf8(TestFolders::ReadAll(folders.LogPath())); }
    QString LastLogLine() const
    {
        const QStringList lines = Log().split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
    std::optional<StateFile> StateOf(const QString& product) const
    {
        const QString path = DownloadDir() + product + ".exe.dat";
        if (!QFileInfo::exists(path))
            return StateFile::Absent;
        const TIniFile state(path);
        const qint64 length = state.ReadInt64("GLOBAL", "ContentLength", 0);
        const qint64 done = state.ReadInt64("GLOBAL", "DownloadedSize", 0);
        if (length > 0 && done == length)
            return StateFile::Complete;
        if (done > 0 && done < length)
            return StateFile::Partial;
        return std::nullopt;
    }
    bool Downloading(const QString& product) const { return StateOf(product) == StateFile::Partial; }

    TestFolders folders;
    PrivateSessionBus bus;
    const QString www = folders.Path("www");
    const QString recordPath = folders.Path("host-record.txt");
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<HostSimProcess> host;
};

class Endings : public RunPeers, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(Endings, TellTheTruthAndEndOnce)
{
    const EndingCase& c = GetParam();
    QProcessEnvironment env;
    Display display = Display::None; // message boxes go to the log, so nothing waits for a click
    std::unique_ptr<XDisplay> x;
    std::unique_ptr<TLoopbackHttpServer> stats;
    QStringList products;
    QString sections;
    std::unique_ptr<QProcess> first; // FolderBusy: the run that holds the folder
    std::unique_ptr<HostSimProcess> firstHost;
    QString hungPidFile;

    switch (c.scenario) {
    case Scenario::AllDone:
        sections = Section("A", "a.sh", Serve("a.sh"), 2, 5);
        products = {"A"};
        break;
    case Scenario::GivenUpAfterInstall:
        // A's installer ends only once M is given up (FixpointDownloader tells the host of M
        // before its proxy retry; NorvikDownloader's installer simply takes a second).
        sections = Section("A", "a.sh", Serve("a.sh", c.program == Program::Fixpoint ? AfterHostHeard(kMissing) : "sleep 1"), 2, 5)
                 + Section("M", "missing.sh", "00", 1, 1);
        products = {"A", "M"};
        break;
    case Scenario::LaunchFails:
        sections = Section("X", "x.exe", ServeBytes("x.exe", "\x7f" "ELF this is no program\n"), 3, 1);
        products = {"X"};
        break;
    case Scenario::SignalBeforeInstall:
        sections = Section("Big", "big.sh", "00", 1, 9);
        products = {"Big"};
        break;
    case Scenario::SignalAfterInstall:
    case Scenario::DisplayLost:
        sections = Section("A", "a.sh", Serve("a.sh"), 2, 5) + Section("Big", "big.sh", "00", 1, 9);
        products = {"A", "Big"};
        break;
    case Scenario::FolderBusy:
        hungPidFile = folders.Path("hung.pid");
        sections = Section("H", "h.sh", Serve("h.sh", QStringLiteral("echo $$ > '%1'; sleep 60").arg(hungPidFile)), 4, 4)
                 + Section("A", "a.sh", Serve("a.sh"), 2, 5);
        // Nope is not in the list: a run would skip it without a word to the host.
        products = {"A", "Nope"};
        env.insert("NORVIK_FOLDER_WAIT_MS", "1500");
        break;
    case Scenario::NoProduct:
        stats = std::make_unique<TLoopbackHttpServer>();
        env.insert("NORVIK_STATS_URL", stats->BaseUrl());
        break;
    }
    const QString program = Prepare(c.program, sections, c.scenario == Scenario::NoProduct);

    if (c.scenario == Scenario::DisplayLost) {
        if (!XDisplay::Available(false))
            GTEST_SKIP() << "Xvfb is not installed";
        x = std::make_unique<XDisplay>(false);
        ASSERT_TRUE(x->IsRunning()) << x->Error().toStdString();
        env.insert("DISPLAY", x->Name());
    }
    if (c.scenario == Scenario::FolderBusy) {
        // The first run holds the folder for as long as its installer runs.
        firstHost = std::make_unique<HostSimProcess>(QStringList{"--record", folders.Path("first-record.txt")});
        ASSERT_TRUE(firstHost->IsReady());
        first = std::make_unique<QProcess>();
        StartProgram(*first, folders, program, Arguments(c.program, {"H"}, *firstHost), Display::None);
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(hungPidFile); }, 30000));
    }

    QProcess run;
    StartProgram(run, folders, program, Arguments(c.program, products, *host), display, env);
    ASSERT_TRUE(run.waitForStarted(10000));

    switch (c.scenario) {
    case Scenario::SignalBeforeInstall:
        ASSERT_TRUE(WaitUntil([&] { return Downloading("Big"); }, 30000));
        ::kill(pid_t(run.processId()), c.signal);
        break;
    case Scenario::SignalAfterInstall:
        ASSERT_TRUE(WaitUntil([&] { return HostHeard(Installed(kA)) && Downloading("Big"); }, 30000));
        ::kill(pid_t(run.processId()), c.signal);
        break;
    case Scenario::DisplayLost:
        ASSERT_TRUE(WaitUntil([&] { return HostHeard(Installed(kA)) && Downloading("Big"); }, 30000));
        x->StopServer();
        break;
    default:
        break;
    }

    ASSERT_TRUE(run.waitForFinished(60000)) << "the run did not end";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), c.exitCode) << QString::fromLocal8Bit(run.readAllStandardError()).toStdString();
    EXPECT_EQ(Record(recordPath), c.record);
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.lastLine)).match(LastLogLine()).hasMatch())
        << "last line: " << LastLogLine().toStdString() << "\nlog:\n" << Log().toStdString();
    if (c.product) {
        EXPECT_EQ(StateOf(QString::fromLatin1(c.product)), c.state) << c.product;
    }
    const QString log = Log();
    EXPECT_TRUE(log.contains(QRegularExpression("Downloader \\d+\\.\\d+\\.\\d+ started: pid \\d+, command line: ")));
    EXPECT_EQ(log.count("Run ended"), 1);

    switch (c.scenario) {
    case Scenario::LaunchFails:
        // The box names the unusable download, not the network.
        EXPECT_TRUE(log.contains("The downloaded file is corrupt. Please try again later.")) << log.toStdString();
        EXPECT_FALSE(log.contains("Network error")) << log.toStdString();
        break;
    case Scenario::NoProduct: {
        ASSERT_EQ(stats->Requests().size(), 1u);
        EXPECT_TRUE(stats->Requests()[0].target.startsWith("/special/universal_sw.php?"));
        EXPECT_EQ(stats->Requests()[0].body, "product[]=");
        break;
    }
    case Scenario::FolderBusy: {
        // The waiting run named the holder once, and the holder runs on with its installer.
        const QString holder = QString::number(first->processId());
        EXPECT_EQ(log.count("Another run is using"), 1);
        EXPECT_TRUE(log.contains("(pid " + holder + ")")) << log.toStdString();
        EXPECT_EQ(first->state(), QProcess::Running);
        EXPECT_TRUE(Record(folders.Path("first-record.txt")).empty());
        // Ending the holder leaves the hung installer running; the host hears none installed.
        ::kill(pid_t(first->processId()), SIGTERM);
        EXPECT_TRUE(first->waitForFinished(30000));
        EXPECT_EQ(first->exitCode(), 128 + SIGTERM);
        EXPECT_EQ(Record(folders.Path("first-record.txt")),
                  c.program == Program::Fixpoint ? std::vector<HostMessage>{RunEnd(0)} : std::vector<HostMessage>{});
        // The waiting run read no list: it names what it skipped, and tells the host no product.
        EXPECT_EQ(log.count("Not fetched, as the download folder stayed busy: "), 1) << log.toStdString();
        const qint64 hung = TestFolders::ReadAll(hungPidFile).trimmed().toLongLong();
        ASSERT_GT(hung, 0);
        EXPECT_EQ(::kill(pid_t(hung), 0), 0) << "the installer was stopped";
        // Its session goes whole, its sleep included.
        ::kill(-pid_t(hung), SIGKILL);
        break;
    }
    default:
        break;
    }
}

const char* const kFolderBusy0of2
    = "Run ended: 0 of 2 requested products installed \\(the download folder stayed busy\\), outcome 0, exit code 0$";
const char* const kAllDone1of1 = "Run ended: 1 of 1 requested products installed \\(all done\\), outcome 2, exit code 0$";

// The rows keep their hand layout, one case to a group of lines.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, Endings,
    ::testing::Values(
        EndingCase{"NorvikAllDone", Program::Norvik, Scenario::AllDone, 0, {Installed(kA)}, kAllDone1of1, "A", StateFile::Complete, 0},
        EndingCase{"FixpointAllDone", Program::Fixpoint, Scenario::AllDone, 0, {Installed(kA), RunEnd(2)}, kAllDone1of1, "A",
                   StateFile::Complete, 0},
        EndingCase{"NorvikGivenUpAfterAnInstall", Program::Norvik, Scenario::GivenUpAfterInstall, 0, {Installed(kA)},
                   "Run ended: 1 of 2 requested products installed \\(a download was given up\\), outcome 1, exit code 0$", "A",
                   StateFile::Complete, 0},
        EndingCase{"FixpointGivenUpAfterAnInstall", Program::Fixpoint, Scenario::GivenUpAfterInstall, 0,
                   {Rejected(kMissing), Installed(kA), RunEnd(1)},
                   "Run ended: 1 of 2 requested products installed \\(a download was given up\\), outcome 1, exit code 0$", "A",
                   StateFile::Complete, 0},
        EndingCase{"FixpointLaunchFails", Program::Fixpoint, Scenario::LaunchFails, 0, {Rejected(kNoProgram), RunEnd(0)},
                   "Run ended: 0 of 1 requested products installed \\(all done\\), outcome 0, exit code 0$", "X", StateFile::Complete, 0},
        EndingCase{"NorvikSigintWhileDownloading", Program::Norvik, Scenario::SignalBeforeInstall, SIGINT, {},
                   "Run ended: 0 of 1 requested products installed \\(ended by a signal\\), outcome 0, exit code 130$", "Big",
                   StateFile::Partial, 130},
        EndingCase{"FixpointSigtermBeforeAnInstall", Program::Fixpoint, Scenario::SignalBeforeInstall, SIGTERM, {RunEnd(0)},
                   "Run ended: 0 of 1 requested products installed \\(ended by a signal\\), outcome 0, exit code 143$", "Big",
                   StateFile::Partial, 143},
        EndingCase{"FixpointSigtermAfterAnInstall", Program::Fixpoint, Scenario::SignalAfterInstall, SIGTERM,
                   {Installed(kA), RunEnd(1)},
                   "Run ended: 1 of 2 requested products installed \\(ended by a signal\\), outcome 1, exit code 143$", "Big",
                   StateFile::Partial, 143},
        EndingCase{"NorvikSigintAfterAnInstall", Program::Norvik, Scenario::SignalAfterInstall, SIGINT, {Installed(kA)},
                   "Run ended: 1 of 2 requested products installed \\(ended by a signal\\), outcome 1, exit code 130$", "Big",
                   StateFile::Partial, 130},
        EndingCase{"FixpointSighupWhileDownloading", Program::Fixpoint, Scenario::SignalBeforeInstall, SIGHUP, {RunEnd(0)},
                   "Run ended: 0 of 1 requested products installed \\(ended by a signal\\), outcome 0, exit code 129$", "Big",
                   StateFile::Partial, 129},
        EndingCase{"FixpointDisplayGoesAway", Program::Fixpoint, Scenario::DisplayLost, 0, {Installed(kA), RunEnd(1)},
                   "Run ended: 1 of 2 requested products installed \\(the display went away\\), outcome 1, exit code 1$", "Big",
                   StateFile::Partial, 1},
        EndingCase{"FixpointWaitsPastTheFolderBound", Program::Fixpoint, Scenario::FolderBusy, 0, {RunEnd(0)},
                   kFolderBusy0of2, "A", StateFile::Absent, 0},
        EndingCase{"NorvikWaitsPastTheFolderBound", Program::Norvik, Scenario::FolderBusy, 0, {}, kFolderBusy0of2, "A",
                   StateFile::Absent, 0},
        EndingCase{"FixpointWithoutProducts", Program::Fixpoint, Scenario::NoProduct, 0, {RunEnd(2)},
                   "Run ended: 0 of 0 requested products installed \\(all done\\), outcome 2, exit code 0$", nullptr, StateFile::Absent,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A signal at any moment of a run, the first milliseconds and the last included: the run always
// ends through its ending, "Run ended" is the log's last line with the exit status the process
// really ends with, and FixpointDownloader's host hears -1 once, last. The program is started
// with the three signals blocked, as a starter may: the mask outlives exec, so a signal that
// comes while the system still loads the program's libraries waits for the program's own code,
// which catches them before anything else and then unblocks them.
enum class Moment { AtTheStart, AroundTheEnd };

struct SweepCase {
    const char* name;
    Program program;
    Moment moment;
};

void PrintTo(const SweepCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalSweep : public RunPeers, public ::testing::WithParamInterface<SweepCase> {
protected:
    // What the host heard since `from` lines of its record.
    std::vector<HostMessage> RecordSince(std::size_t from) const
    {
        const auto all = Record(recordPath);
        return from < all.size() ? std::vector<HostMessage>(all.begin() + std::ptrdiff_t(from), all.end())
                                 : std::vector<HostMessage>{};
    }
};

TEST_P(SignalSweep, EveryRunEndsThroughItsEnding)
{
    const SweepCase& c = GetParam();
    const QString program = Prepare(c.program, Section("A", "a.sh", Serve("a.sh"), 2, 5));
    constexpr int kStepMs = 5;
    constexpr int kLastMs = 100;
    for (int delay = 0; delay <= kLastMs; delay += kStepMs) {
        SCOPED_TRACE(QStringLiteral("SIGTERM %1 ms after %2")
                         .arg(delay)
                         .arg(QLatin1String(c.moment == Moment::AtTheStart ? "the start" : "the host heard of A"))
                         .toStdString());
        QFile::remove(folders.LogPath());
        const std::size_t heardBefore = Record(recordPath).size();
        QProcess run;
        run.setChildProcessModifier([] {
            sigset_t ending;
            sigemptyset(&ending);
            for (const int s : {SIGTERM, SIGINT, SIGHUP})
                sigaddset(&ending, s);
            ::sigprocmask(SIG_BLOCK, &ending, nullptr);
        });
        StartProgram(run, folders, program, Arguments(c.program, {"A"}, *host), Display::None);
        ASSERT_TRUE(run.waitForStarted(10000));
        if (c.moment == Moment::AroundTheEnd) {
            // The ending begins as the host hears of the last product.
            QDeadlineTimer limit(30000);
            while (RecordSince(heardBefore).empty() && !limit.hasExpired())
                QThread::msleep(1);
            ASSERT_FALSE(RecordSince(heardBefore).empty()) << "the host heard nothing of A";
        }
        QThread::msleep(unsigned(delay));
        ::kill(pid_t(run.processId()), SIGTERM);
        ASSERT_TRUE(run.waitForFinished(30000)) << "the run did not end";

        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << "killed outright";
        const int code = run.exitCode();
        const QString log = Log();
        EXPECT_EQ(log.count("Run ended"), 1) << log.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Run ended: .*, exit code %1$").arg(code))
                        .match(LastLogLine())
                        .hasMatch())
            << "exit " << code << ", last line: " << LastLogLine().toStdString() << "\nlog:\n"
            << log.toStdString();
        const auto heard = RecordSince(heardBefore);
        if (c.moment == Moment::AroundTheEnd) {
            // The ending had begun: the signal changes nothing it settled.
            EXPECT_EQ(code, 0) << log.toStdString();
            EXPECT_TRUE(LastLogLine().contains("(all done), outcome 2, exit code 0")) << LastLogLine().toStdString();
            std::vector<HostMessage> expected{Installed(kA)};
            if (c.program == Program::Fixpoint)
                expected.push_back(RunEnd(2));
            EXPECT_EQ(heard, expected);
        } else {
            EXPECT_TRUE(code == 128 + SIGTERM || code == 0) << code;
            if (c.program == Program::Fixpoint) {
                ASSERT_FALSE(heard.empty());
                EXPECT_EQ(heard.back().wParam, kRunEnd);
                EXPECT_EQ(
                    std::count_if(heard.begin(), heard.end(), [](const HostMessage& m) { return m.wParam == kRunEnd; }),
                    1);
            }
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Moments, SignalSweep,
    ::testing::Values(SweepCase{"NorvikAtTheStart", Program::Norvik, Moment::AtTheStart},
                      SweepCase{"FixpointAtTheStart", Program::Fixpoint, Moment::AtTheStart},
                      SweepCase{"NorvikAroundTheEnd", Program::Norvik, Moment::AroundTheEnd},
                      SweepCase{"FixpointAroundTheEnd", Program::Fixpoint, Moment::AroundTheEnd}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
