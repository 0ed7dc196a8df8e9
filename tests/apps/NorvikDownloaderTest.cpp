// The program as the host starts it.
#include "apps/ProgramRun.h"
#include "common/ListStamp.h"
#include "common/Md5.h"
#include "net/PeerProcess.h"
#include "support/TestEnv.h"
#include "trust/ListSignature.h"

#include <QDateTime>
#include <QDirIterator>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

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

ProgramRun Start(TestFolders& folders, const QStringList& args, Display display = Display::Offscreen,
                 const QString& program = QStringLiteral(NORVIK_DOWNLOADER))
{
    return RunProgram(folders, program, args, display);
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

// A person asking for help or the version gets an answer and no run.
TEST(NorvikDownloader, HelpAndVersionAnswerWithoutARun)
{
    for (const QString& program : {QStringLiteral(NORVIK_DOWNLOADER), QStringLiteral(FIXPOINT_DOWNLOADER)}) {
        for (const char* flag : {"--help", "-h", "--version", "-V"}) {
            TestFolders folders;
            QProcess process;
            process.start(program, {QString::fromLatin1(flag)});
            ASSERT_TRUE(process.waitForFinished(10000)) << flag;
            EXPECT_EQ(process.exitCode(), 0) << flag;
            const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
            const bool version = QByteArray(flag).contains('V') || QByteArray(flag) == "--version";
            EXPECT_TRUE(version ? out.contains(QRegularExpression("Downloader \\d+\\.\\d+\\.\\d+")) : out.startsWith("usage: "))
                << flag << ": " << out.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folders.LogPath())) << flag;
        }
    }
}

// The help names every part of the command line the program reads.
struct HelpCase {
    const char* program;
    std::vector<const char*> parts;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << QFileInfo(QString::fromLatin1(c.program)).fileName().toStdString(); }

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, NamesEveryPartOfTheCommandLine)
{
    QProcess process;
    process.start(QString::fromLatin1(GetParam().program), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const char* part : GetParam().parts)
        EXPECT_TRUE(out.contains(QString::fromLatin1(part))) << part << " in:\n" << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Help,
    ::testing::Values(HelpCase{NORVIK_DOWNLOADER, {"NorvikDownloader", "/Show", "/Config=", "/Lang=", "/Product=", "PRODUCT...",
                                                   "--help", "--version"}},
                      HelpCase{FIXPOINT_DOWNLOADER, {"FixpointDownloader", "PRODUCT...", "FixpointHandle=", "Update/Freeware.ini",
                                                     "--help", "--version"}}),
    [](const auto& info) { return info.index == 0 ? std::string("Norvik") : std::string("Fixpoint"); });

TEST(NorvikDownloader, ShowAloneRunsAndEnds)
{
    TestFolders folders;
    const ProgramRun run = Start(folders, {"/Show"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Tree(folders.Root()).contains("/common/Norvik/TMKDownloader"));
}

// A switch the program does not know is said once on standard error and in the log, and stays a
// product name as the command line makes it; a product the list lacks, and a list that is missing,
// are named in the log. Nothing else lands on standard error, not even from a session without a
// runtime folder.
TEST(NorvikDownloader, UnknownSwitchesAndMissingProductsAreNamed)
{
    for (const QString& program : {QStringLiteral(NORVIK_DOWNLOADER), QStringLiteral(FIXPOINT_DOWNLOADER)}) {
        TestFolders folders;
        folders.env.Unset("XDG_RUNTIME_DIR");
        folders.env.Set("TMPDIR", folders.Path("tmp"));
        ASSERT_TRUE(QDir().mkpath(folders.Path("tmp")));
        // A copy, so FixpointDownloader finds no Update/Freeware.ini beside it.
        const QString copy = folders.Path(QFileInfo(program).fileName());
        ASSERT_TRUE(QFile::copy(program, copy));
        const ProgramRun run = Start(folders, {"/?", "/Bogus", "Notes"}, Display::Offscreen, copy);
        ASSERT_TRUE(run.finished) << run.errors.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        const QString name = QFileInfo(program).fileName();
        // FixpointDownloader always wants its window, so it also says that there is no display.
        QString errors = run.errors;
        errors.remove(name + ": No display found: running without a window\n");
        EXPECT_EQ(errors.toStdString(), (name + ": Unknown option \"/?\": taken as a product name\n" + name
                                             + ": Unknown option \"/Bogus\": taken as a product name\n")
                                                .toStdString());
        const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
        EXPECT_EQ(log.count("Unknown option \"/?\": taken as a product name"), 1) << log.toStdString();
        EXPECT_EQ(log.count("Unknown option \"/Bogus\": taken as a product name"), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QRegularExpression("Skipped Notes: the product list \\S+ does not exist")))
            << log.toStdString();
    }
    // With a list that lacks the product, the log says so.
    TestFolders folders;
    const QString dir = folders.CommonAppData() + "/Norvik/TMKDownloader";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(TestFolders::WriteAll(dir + "/FreeWare.dat", "[Photo]\r\nDownloadUrl=http://127.0.0.1:9/p.sh\r\n"));
    folders.env.Unset("XDG_RUNTIME_DIR");
    folders.env.Set("TMPDIR", folders.Root());
    const ProgramRun run = Start(folders, {"Notes"});
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("Skipped Notes: the product list " + dir + "/FreeWare.dat has no product of that name"))
        << log.toStdString();
}

// Without a display the whole job runs: the list is fetched, the installer downloaded, verified
// and run. With "/Show" it says once, on standard error and in the log, that no window is shown;
// a "-platform" naming a display system that is not there changes nothing of that.
struct NoDisplayCase {
    const char* name;
    bool show;
    QStringList qtOptions;
};
void PrintTo(const NoDisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoDisplayRun : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayRun, CompletesAndInstalls)
{
    const bool show = GetParam().show;
    TestFolders folders;
    const QString www = folders.Path("www");
    const QString mark = folders.Path("installed.txt");
    const QString md5 = WriteMarkingInstaller(www + "/a.sh", mark);
    ASSERT_FALSE(md5.isEmpty());
    NginxServer nginx(www);
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
    const QString list = QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/quiet\r\nGroup=1\r\nOrder=1\r\n")
                             .arg(nginx.Url("/a.sh"), md5);
    ASSERT_TRUE(TestFolders::WriteAll(www + "/list.ini", list.toUtf8()));

    QStringList args = GetParam().qtOptions + QStringList{"/Config=" + nginx.Url("/list.ini"), "A"};
    if (show)
        args.prepend("/Show");
    const ProgramRun run = Start(folders, args, Display::None);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(TestFolders::ReadAll(mark), QByteArray("/quiet\n"));
    const QString notice = QStringLiteral("No display found: running without a window");
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_EQ(run.errors.count(notice), show ? 1 : 0) << run.errors.toStdString();
    EXPECT_EQ(log.count(notice), show ? 1 : 0);
}

// FixpointDownloader reads Update/Freeware.ini beside itself: a copy of the program in the test's
// folder gets one. Without a display it runs its whole job too.
TEST(FixpointDownloader, RunsWithoutADisplayAndInstalls)
{
    TestFolders folders;
    const QString www = folders.Path("www");
    const QString mark = folders.Path("installed.txt");
    const QString programDir = folders.Path("program");
    ASSERT_TRUE(QDir().mkpath(programDir + "/Update"));
    const QString program = programDir + "/FixpointDownloader";
    ASSERT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), program));
    const QString md5 = WriteMarkingInstaller(www + "/a.sh", mark);
    ASSERT_FALSE(md5.isEmpty());
    NginxServer nginx(www);
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
    ASSERT_TRUE(TestFolders::WriteAll(programDir + "/Update/Freeware.ini",
                                      QStringLiteral("[Main]\r\nTJIsEnable=0\r\n[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/fix\r\n")
                                          .arg(nginx.Url("/a.sh"), md5)
                                          .toUtf8()));

    const ProgramRun run = Start(folders, {"A", "FixpointHandle=77"}, Display::None, program);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(TestFolders::ReadAll(mark), QByteArray("/fix\n"));
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("FFixpointHandle: 77")) << log.toStdString();
    EXPECT_TRUE(log.contains("All Download and Install Finished SendMessage(-1, 2)")) << log.toStdString();
    EXPECT_TRUE(log.contains("No display found")) << log.toStdString();
}

// Qt's own options are Qt's: "-platform offscreen" anywhere on the command line chooses the
// platform and is neither a product nor an unknown switch, and FixpointDownloader still finds
// its handle in the last argument of the host's.
TEST(BothPrograms, QtOptionsAreNoProducts)
{
    for (const bool fixpoint : {false, true}) {
        SCOPED_TRACE(fixpoint ? "FixpointDownloader" : "NorvikDownloader");
        TestFolders folders;
        const QString www = folders.Path("www");
        const QString mark = folders.Path("installed.txt");
        const QString md5 = WriteMarkingInstaller(www + "/a.sh", mark);
        ASSERT_FALSE(md5.isEmpty());
        NginxServer nginx(www);
        ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
        const QByteArray section
            = QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/q\r\n").arg(nginx.Url("/a.sh"), md5).toUtf8();
        QString program = QStringLiteral(NORVIK_DOWNLOADER);
        QStringList args{"-platform", "offscreen", "A"};
        if (fixpoint) {
            const QString programDir = folders.Path("program");
            ASSERT_TRUE(QDir().mkpath(programDir + "/Update"));
            program = programDir + "/FixpointDownloader";
            ASSERT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), program));
            ASSERT_TRUE(
                TestFolders::WriteAll(programDir + "/Update/Freeware.ini", "[Main]\r\nTJIsEnable=0\r\n" + section));
            args = QStringList{"A", "FixpointHandle=77", "-platform", "offscreen"};
        } else {
            const QString dir = folders.CommonAppData() + "/Norvik/TMKDownloader";
            ASSERT_TRUE(QDir().mkpath(dir));
            ASSERT_TRUE(TestFolders::WriteAll(dir + "/FreeWare.dat", section));
        }
        const ProgramRun run = Start(folders, args, Display::None, program);
        ASSERT_TRUE(run.finished) << run.errors.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains("Unknown option")) << run.errors.toStdString();
        EXPECT_EQ(TestFolders::ReadAll(mark), QByteArray("/q\n"));
        const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
        EXPECT_FALSE(log.contains("Skipped")) << log.toStdString();
        EXPECT_FALSE(log.contains("Unknown option")) << log.toStdString();
        // The log's first line keeps the command line as given.
        EXPECT_TRUE(log.contains("command line: " + program + " " + args.join(' '))) << log.toStdString();
        EXPECT_TRUE(log.contains("Run ended: 1 of 1 requested products installed (all done)")) << log.toStdString();
        if (fixpoint) {
            EXPECT_TRUE(log.contains("FFixpointHandle: 77")) << log.toStdString();
        }
    }
}

// The list's server refuses connections for its first two seconds (as one that restarts does):
// the session waits longer between its attempts each time, meets the server once it is back,
// and the run installs. The log names each refusal in words with its URL.
TEST(NorvikDownloader, AListServerBackAfterTwoSecondsIsMet)
{
    TestFolders folders;
    const QString www = folders.Path("www");
    const QString mark = folders.Path("installed.txt");
    const QString md5 = WriteMarkingInstaller(www + "/a.sh", mark);
    ASSERT_FALSE(md5.isEmpty());
    NginxServer nginx(www);
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
    ASSERT_TRUE(TestFolders::WriteAll(www + "/list.ini", QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/back\r\n")
                                                             .arg(nginx.Url("/a.sh"), md5)
                                                             .toUtf8()));
    const quint16 port = FreeLoopbackPort();
    QProcess late;
    late.start(QStringLiteral("sh"), {"-c", "sleep 2; exec python3 -m http.server \"$1\" --bind 127.0.0.1 --directory \"$2\" 2>/dev/null", "sh",
                                      QString::number(port), www});
    ASSERT_TRUE(late.waitForStarted());
    const QString listUrl = QStringLiteral("http://127.0.0.1:%1/list.ini").arg(port);

    const ProgramRun run = Start(folders, {"/Config=" + listUrl, "A"}, Display::None);
    late.terminate();
    late.waitForFinished(5000);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(TestFolders::ReadAll(mark), QByteArray("/back\n"));
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("Finished, error: Connection refused; URL " + listUrl + "; proxy none (direct connection)")) << log.toStdString();
    EXPECT_TRUE(log.contains("Next attempt (1) in 500 ms")) << log.toStdString();
    EXPECT_TRUE(log.contains("Next attempt (2) in 1000 ms")) << log.toStdString();
    EXPECT_FALSE(log.contains("error #")) << log.toStdString();
}

// SIGTERM while the list arrives (nginx sends it at 2 KiB/s): the run ends truthfully, and the
// list in the folder stays byte for byte as it was, with nothing of the fetch beside it. The next
// run without "/Config=" reads that list.
TEST(NorvikDownloader, ASignalWhileTheListArrivesLeavesTheListAsItWas)
{
    TestFolders folders;
    const QString www = folders.Path("www");
    const QString mark = folders.Path("installed.txt");
    const QString md5 = WriteMarkingInstaller(www + "/a.sh", mark);
    ASSERT_FALSE(md5.isEmpty());
    NginxServer nginx(www, QStringLiteral("limit_rate 2k;"));
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
    const QString folder = folders.CommonAppData() + "/Norvik/TMKDownloader/";
    const QByteArray before
        = QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/before\r\n").arg(nginx.Url("/a.sh"), md5).toUtf8();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(TestFolders::WriteAll(folder + "FreeWare.dat", before));
    const QByteArray slow = QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/after\r\n%3\r\n")
                                .arg(nginx.Url("/a.sh"), md5, QString(64 * 1024, QLatin1Char(';')))
                                .toUtf8();
    ASSERT_TRUE(TestFolders::WriteAll(www + "/list.ini", slow));

    QProcess process;
    StartProgram(process, folders, QStringLiteral(NORVIK_DOWNLOADER), {"/Config=" + nginx.Url("/list.ini"), "A"},
                 Display::None);
    ASSERT_TRUE(process.waitForStarted());
    bool arriving = false;
    for (int i = 0; i < 200 && !arriving; ++i) {
        arriving = QFileInfo(folder + "FreeWare.dat.part").size() > 0;
        if (!arriving)
            QThread::msleep(50);
    }
    ASSERT_TRUE(arriving) << "the list never began to arrive";
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(TestFolders::ReadAll(folder + "FreeWare.dat"), before);
    for (const char* left : {"FreeWare.dat.part", "FreeWare.dat.part.dat", "FreeWare.dat.dat"})
        EXPECT_FALSE(QFileInfo::exists(folder + left)) << left;
    QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(
        log.trimmed().split('\n').last().contains("Run ended: 0 of 1 requested products installed (ended by a signal)"))
        << log.toStdString();

    const ProgramRun next = Start(folders, {"A"}, Display::None);
    ASSERT_TRUE(next.finished) << next.errors.toStdString();
    EXPECT_EQ(TestFolders::ReadAll(mark), QByteArray("/before\n"));
}

INSTANTIATE_TEST_SUITE_P(Show, NoDisplayRun,
                         ::testing::Values(NoDisplayCase{"Hidden", false, {}}, NoDisplayCase{"WithShow", true, {}},
                                           NoDisplayCase{"WithShowAndPlatformXcb", true, {"-platform", "xcb"}},
                                           NoDisplayCase{"WithShowAndPlatformWayland", true, {"-platform", "wayland"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a run refuses to fetch: a product list entry or a "/Config=" value that is not an http
// or https URL. Each is refused with a log line, nothing of the named file reaches the download
// folder, and the run ends; a later run in the same folder is not held up either.
struct RefusedCase {
    const char* name;
    bool fixpoint;
    // %LIST% is the served list's URL, %SECRET% the local file a URL must never copy.
    QStringList args;
    const char* entryUrl; // the product entry's DownloadUrl, nullptr for none
    const char* logLine;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedUrl : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedUrl, IsLoggedNothingIsCopiedAndTheRunEnds)
{
    const RefusedCase& c = GetParam();
    TestFolders folders;
    const QString www = folders.Path("www");
    const QString secret = folders.Path("secret.txt");
    const QByteArray secretText = "not for the download folder 7f3a";
    ASSERT_TRUE(TestFolders::WriteAll(secret, secretText));
    NginxServer nginx(www);
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
    const auto fill = [&](QString text) {
        return text.replace("%LIST%", nginx.Url("/list.ini")).replace("%SECRET%", secret);
    };
    QString list;
    if (c.entryUrl)
        list = QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=00\r\nGroup=1\r\nOrder=1\r\n").arg(fill(QString::fromUtf8(c.entryUrl)));
    ASSERT_TRUE(TestFolders::WriteAll(www + "/list.ini", list.toUtf8()));
    QStringList args;
    for (const QString& arg : c.args)
        args << fill(arg);

    QString program = QStringLiteral(NORVIK_DOWNLOADER);
    if (c.fixpoint) {
        const QString programDir = folders.Path("program");
        ASSERT_TRUE(QDir().mkpath(programDir + "/Update"));
        program = programDir + "/FixpointDownloader";
        ASSERT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), program));
        ASSERT_TRUE(TestFolders::WriteAll(programDir + "/Update/Freeware.ini", ("[Main]\r\nTJIsEnable=0\r\n" + list).toUtf8()));
    }

    // Twice: the first run must have let go of the download folder.
    for (int round = 0; round < 2; ++round) {
        const ProgramRun run = Start(folders, args, Display::None, program);
        ASSERT_TRUE(run.finished) << "round " << round << ": " << run.errors.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    }
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_EQ(log.count(fill(QString::fromUtf8(c.logLine))), 2) << log.toStdString();
    EXPECT_TRUE(log.contains("Run ended")) << log.toStdString();
    const QString downloads = folders.CommonAppData() + "/Norvik/TMKDownloader";
    QDirIterator it(downloads, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        EXPECT_FALSE(TestFolders::ReadAll(file).contains(secretText)) << file.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(downloads + "/A.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedUrl,
    ::testing::Values(
        RefusedCase{"FileSchemeInTheList", false, {"/Config=%LIST%", "A"}, "file://%SECRET%",
                    "Skipped A: its download URL \"file://%SECRET%\" is refused: the scheme \"file\" is not fetched"},
        RefusedCase{"FtpSchemeInTheList", false, {"/Config=%LIST%"}, "ftp://127.0.0.1/a.exe",
                    "Skipped A: its download URL \"ftp://127.0.0.1/a.exe\" is refused: the scheme \"ftp\" is not fetched"},
        RefusedCase{"EmptyConfig", false, {"/Config=", "A"}, nullptr, "Product list not fetched from \"\": the URL is empty"},
        RefusedCase{"EmptyConfigAlone", false, {"/Show", "/Config="}, nullptr, "Product list not fetched from \"\": the URL is empty"},
        RefusedCase{"OneCharacterConfig", false, {"/Config=x", "A"}, nullptr,
                    "Product list not fetched from \"x\": the URL has no scheme"},
        RefusedCase{"FileSchemeConfig", false, {"/Config=file://%SECRET%"}, nullptr,
                    "Product list not fetched from \"file://%SECRET%\": the scheme \"file\" is not fetched"},
        RefusedCase{"FixpointFileSchemeInTheList", true, {"A", "FixpointHandle=77"}, "file://%SECRET%",
                    "Skipped A: its download URL \"file://%SECRET%\" is refused: the scheme \"file\" is not fetched"}),
    [](const auto& info) { return std::string(info.param.name); });

// A download folder on a small tmpfs of its own (a private mount namespace) that the installer
// does not fit on: the run ends with the disk-space text, the host hears the product is not
// installed, and the partial file stays with its state file. A second run with room resumes it
// and installs. The log is the test's own file, bound into the folder, so it keeps every line.
class FullDiskRun : public ::testing::TestWithParam<bool> {};

TEST_P(FullDiskRun, KeepsThePartialFileAndAnotherRunResumes)
{
    const bool fixpoint = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
    {
        // A container may refuse new mount namespaces even to root.
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {"--mount", "--propagation", "private", "true"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            GTEST_SKIP() << "no private mount namespace here: " << probe.readAllStandardError().toStdString();
    }
    TestFolders folders;
    const QString www = folders.Path("www");
    const QString mark = folders.Path("installed.txt");
    // 16 MiB behind a small script: twice the room the tmpfs has.
    QByteArray installer = QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\nexit 0\n#").arg(mark).toUtf8();
    installer += QByteArray(16 * 1024 * 1024, 'x');
    ASSERT_TRUE(TestFolders::WriteAll(www + "/a.sh", installer));
    Md5Context md5;
    md5.Update(installer.constData(), std::size_t(installer.size()));
    // Slow enough that the transfer records its state at least once before the disk is full.
    NginxServer nginx(www, QStringLiteral("limit_rate 512k;"));
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
    const QString entry = QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/quiet\r\nGroup=1\r\nOrder=1\r\n")
                              .arg(nginx.Url("/a.sh"), DigestToHex(md5.Final()));

    const QString downloads = folders.CommonAppData() + "/Norvik/TMKDownloader";
    const QString seed = folders.Path("seed");
    const QString after = folders.Path("after");
    ASSERT_TRUE(QDir().mkpath(downloads) && QDir().mkpath(seed) && QDir().mkpath(after));
    QString program = QStringLiteral(NORVIK_DOWNLOADER);
    QStringList args{"/Show", "A"};
    if (fixpoint) {
        const QString programDir = folders.Path("program");
        ASSERT_TRUE(QDir().mkpath(programDir + "/Update"));
        program = programDir + "/FixpointDownloader";
        ASSERT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), program));
        ASSERT_TRUE(TestFolders::WriteAll(programDir + "/Update/Freeware.ini", ("[Main]\r\nTJIsEnable=0\r\n" + entry).toUtf8()));
        args = QStringList{"A", "FixpointHandle=77"};
    } else {
        ASSERT_TRUE(TestFolders::WriteAll(seed + "/FreeWare.dat", entry.toUtf8()));
    }
    ASSERT_TRUE(TestFolders::WriteAll(folders.LogPath(), QByteArray()));

    const QString script = QStringLiteral(
        "dl=\"$1\"; seed=\"$2\"; after=\"$3\"; shift 3\n"
        "log=\"$after.log\"; cp \"$dl/Downloader.log\" \"$log\"\n"
        "mount -t tmpfs -o size=8m tmpfs \"$dl\" || exit 90\n"
        "cp -a \"$seed\"/. \"$dl\"/\n"
        "touch \"$dl/Downloader.log\"; mount --bind \"$log\" \"$dl/Downloader.log\" || exit 90\n"
        "\"$@\"; rc=$?\n"
        "umount \"$dl/Downloader.log\"\n"
        "for f in \"$dl\"/*; do case \"$f\" in */Downloader.log) ;; *) cp -a \"$f\" \"$after\"/ ;; esac; done\n"
        "umount \"$dl\"; cp \"$log\" \"$dl/Downloader.log\"; rm -f \"$log\"\n"
        "exit $rc\n");
    QStringList unshareArgs{"--mount", "--propagation", "private", "sh", "-c", script, "sh", downloads, seed, after, program};
    const ProgramRun first = RunProgram(folders, QStringLiteral("unshare"), unshareArgs + args, Display::None);
    ASSERT_TRUE(first.finished) << first.errors.toStdString();
    if (first.exitCode == 90)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here: " << first.errors.toStdString();
    EXPECT_EQ(first.exitCode, 0) << first.errors.toStdString();
    QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("No space left on device")) << log.toStdString();
    EXPECT_TRUE(log.contains(": Insufficient disk space!")) << log.toStdString();
    EXPECT_FALSE(log.contains("The downloaded file is corrupt")) << log.toStdString();
    EXPECT_TRUE(log.contains("wParam 65537 lParam 0")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mark));
    const qint64 partial = QFileInfo(after + "/A.exe").size();
    EXPECT_GT(partial, 0);
    EXPECT_TRUE(QFileInfo::exists(after + "/A.exe.dat"));
    EXPECT_TRUE(QDir(after).entryList({"*.bak"}, QDir::Files).isEmpty()) << QDir(after).entryList().join(' ').toStdString();
    const qint64 sentBefore = nginx.BytesSent("/a.sh");

    // Room made: the next run finds what the first one kept, resumes and installs.
    for (const QString& name : QDir(after).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(after + "/" + name, downloads + "/" + name)) << name.toStdString();
    const ProgramRun second = RunProgram(folders, program, args, Display::None);
    ASSERT_TRUE(second.finished) << second.errors.toStdString();
    EXPECT_EQ(second.exitCode, 0) << second.errors.toStdString();
    EXPECT_EQ(TestFolders::ReadAll(mark), QByteArray("/quiet\n"));
    EXPECT_EQ(TestFolders::ReadAll(downloads + "/A.exe"), installer);
    // Only what the first run had not recorded travels again.
    EXPECT_LT(nginx.BytesSent("/a.sh") - sentBefore, qint64(installer.size()));
    log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("wParam 65537 lParam 1")) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Programs, FullDiskRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Fixpoint") : std::string("Norvik"); });

// Both programs as the host starts them, with a list key in their environment: the list is read
// only when its signature holds, and an entry's sha256 must hold as its md5 does. The in-process
// runs (tests/frontend/IntegrityRunTest.cpp) check the host's messages; these check the programs
// themselves: the installer's mark, the exit status and the log.
enum class ListState { Signed, ChangedByOneByte, SignatureMissing, OtherKey, Sha256Right, Sha256Wrong };

struct WholeProgramIntegrityCase {
    const char* name;
    ListState state;
    bool installed;
    const char* logLine; // a fragment of the log after the refusal's start (%2), %1 the list checked; empty: no refusal
};
void PrintTo(const WholeProgramIntegrityCase& c, std::ostream* os) { *os << c.name; }

const WholeProgramIntegrityCase WholeProgramIntegrityCases[] = {
    {"Signed", ListState::Signed, true, ""},
    {"ChangedByOneByte", ListState::ChangedByOneByte, false, "%2the signature in %1.sig does not hold"},
    {"SignatureMissing", ListState::SignatureMissing, false, "%2no signature file %1.sig"},
    {"OtherKey", ListState::OtherKey, false, "%2the signature in %1.sig does not hold"},
    {"Sha256Right", ListState::Sha256Right, true, ""},
    {"Sha256Wrong", ListState::Sha256Wrong, false, "SHA-256 mismatch: "},
};

using WholeProgramParam = std::tuple<bool, WholeProgramIntegrityCase>; // second program?

class WholeProgramIntegrity : public ::testing::TestWithParam<WholeProgramParam> {};

TEST_P(WholeProgramIntegrity, ReadsOnlyWhatHolds)
{
    const auto& [fixpoint, c] = GetParam();
    TestFolders folders;
    const QString www = folders.Path("www");
    const QString mark = folders.Path("installed.txt");
    const QString md5 = WriteMarkingInstaller(www + "/a.sh", mark);
    ASSERT_FALSE(md5.isEmpty());
    NginxServer nginx(www);
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();

    QByteArray privatePem, publicPem, otherPrivate, otherPublic;
    ASSERT_TRUE(ListSignature::MakeKeyPair(privatePem, publicPem) && ListSignature::MakeKeyPair(otherPrivate, otherPublic));
    QString error;
    const EvpPkeyPtr key = ListSignature::ReadPrivateKey(c.state == ListState::OtherKey ? otherPrivate : privatePem, error);
    ASSERT_TRUE(key) << error.toStdString();
    ASSERT_TRUE(TestFolders::WriteAll(folders.Path("list-key.pem"), publicPem));
    const bool signing = c.state != ListState::Sha256Right && c.state != ListState::Sha256Wrong;
    QProcessEnvironment extra;
    if (signing)
        extra.insert(QStringLiteral("NORVIK_LIST_KEY"), folders.Path("list-key.pem"));

    const QByteArray installer = TestFolders::ReadAll(www + "/a.sh");
    const QByteArray sha256 = QCryptographicHash::hash(c.state == ListState::Sha256Wrong ? QByteArray("other") : installer,
                                                       QCryptographicHash::Sha256).toHex();
    QByteArray list = QStringLiteral("%1[A]\r\nDownloadUrl=%2\r\nmd5=%3\r\npmt=/quiet\r\nGroup=1\r\nOrder=1\r\n")
                          .arg(fixpoint ? "[Main]\r\nTJIsEnable=0\r\n" : "", nginx.Url("/a.sh"), md5)
                          .toUtf8();
    if (!signing)
        list += "sha256=" + sha256 + "\r\n";
    else
        list = WithListStamp(list,
                             {fixpoint ? "FixpointDownloader" : "NorvikDownloader",
                              fixpoint ? "Freeware.ini" : "FreeWare.dat", 1,
                              QDateTime::currentDateTimeUtc().addDays(30)});
    const QByteArray signature = ListSignature::Sign(key.get(), list).toBase64() + "\n";
    if (c.state == ListState::ChangedByOneByte)
        list[list.indexOf("Order=1") + 6] = '2';

    // The first program fetches its list and the signature beside it; the second reads them
    // beside a copy of itself.
    QString program = QStringLiteral(NORVIK_DOWNLOADER);
    QStringList args{"/Config=" + nginx.Url("/list.ini"), "A"};
    // A fetched list is checked under its temporary name, and refused as coming from its URL.
    QString listRead = folders.CommonAppData() + "/Norvik/TMKDownloader/FreeWare.dat.part";
    QString refused = "Product list from " + nginx.Url("/list.ini") + " refused: ";
    QString listWritten = www + "/list.ini";
    if (fixpoint) {
        const QString programDir = folders.Path("program");
        ASSERT_TRUE(QDir().mkpath(programDir + "/Update"));
        program = programDir + "/FixpointDownloader";
        ASSERT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), program));
        args = QStringList{"A", "FixpointHandle=77"};
        listRead = listWritten = programDir + "/Update/Freeware.ini";
        refused = "Product list refused: " + listRead + ": ";
    }
    ASSERT_TRUE(TestFolders::WriteAll(listWritten, list));
    if (signing && c.state != ListState::SignatureMissing) {
        ASSERT_TRUE(TestFolders::WriteAll(listWritten + ".sig", signature));
    }

    const ProgramRun run = RunProgram(folders, program, args, Display::None, extra);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(QFileInfo::exists(mark), c.installed);
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    if (*c.logLine) {
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine)
                                     .replace(QLatin1String("%1"), listRead)
                                     .replace(QLatin1String("%2"), refused)))
            << log.toStdString();
    } else {
        EXPECT_FALSE(log.contains("Product list refused") || log.contains(" refused: ") || log.contains("SHA-256"))
            << log.toStdString();
    }
    if (!c.installed && signing) {
        EXPECT_EQ(nginx.Requests("/a.sh"), 0) << "a refused list fetches nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, WholeProgramIntegrity,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(WholeProgramIntegrityCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Fixpoint_" : "Norvik_") + std::get<1>(info.param).name;
                         });
