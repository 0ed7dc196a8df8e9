// The program as the host starts it.
#include "apps/ProgramRun.h"
#include "net/PeerProcess.h"
#include "support/TestEnv.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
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

// Without a display the whole job runs: the list is fetched, the installer downloaded, verified
// and run. With "/Show" it says once, on standard error and in the log, that no window is shown.
class NoDisplayRun : public ::testing::TestWithParam<bool> {};

TEST_P(NoDisplayRun, CompletesAndInstalls)
{
    const bool show = GetParam();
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

    QStringList args{"/Config=" + nginx.Url("/list.ini"), "A"};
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

INSTANTIATE_TEST_SUITE_P(Show, NoDisplayRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("WithShow") : std::string("Hidden"); });
