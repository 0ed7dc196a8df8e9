// The program as the host starts it.
#include "apps/ProgramRun.h"
#include "net/PeerProcess.h"
#include "support/TestEnv.h"
#include "trust/ListSignature.h"

#include <QDirIterator>
#include <QCryptographicHash>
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

INSTANTIATE_TEST_SUITE_P(Show, NoDisplayRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("WithShow") : std::string("Hidden"); });

// Both programs as the host starts them, with a list key in their environment: the list is read
// only when its signature holds, and an entry's sha256 must hold as its md5 does. The in-process
// runs (tests/frontend/IntegrityRunTest.cpp) check the host's messages; these check the programs
// themselves: the installer's mark, the exit status and the log.
enum class ListState { Signed, ChangedByOneByte, SignatureMissing, OtherKey, Sha256Right, Sha256Wrong };

struct WholeProgramIntegrityCase {
    const char* name;
    ListState state;
    bool installed;
    const char* logLine; // a fragment of the log, %1 the list the program reads; empty: no refusal
};
void PrintTo(const WholeProgramIntegrityCase& c, std::ostream* os) { *os << c.name; }

const WholeProgramIntegrityCase WholeProgramIntegrityCases[] = {
    {"Signed", ListState::Signed, true, ""},
    {"ChangedByOneByte", ListState::ChangedByOneByte, false, "Product list refused: %1: the signature in %1.sig does not hold"},
    {"SignatureMissing", ListState::SignatureMissing, false, "Product list refused: %1: no signature file %1.sig"},
    {"OtherKey", ListState::OtherKey, false, "Product list refused: %1: the signature in %1.sig does not hold"},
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
    const QByteArray signature = ListSignature::Sign(key.get(), list).toBase64() + "\n";
    if (c.state == ListState::ChangedByOneByte)
        list[list.indexOf("Order=1") + 6] = '2';

    // The first program fetches its list and the signature beside it; the second reads them
    // beside a copy of itself.
    QString program = QStringLiteral(NORVIK_DOWNLOADER);
    QStringList args{"/Config=" + nginx.Url("/list.ini"), "A"};
    QString listRead = folders.CommonAppData() + "/Norvik/TMKDownloader/FreeWare.dat";
    QString listWritten = www + "/list.ini";
    if (fixpoint) {
        const QString programDir = folders.Path("program");
        ASSERT_TRUE(QDir().mkpath(programDir + "/Update"));
        program = programDir + "/FixpointDownloader";
        ASSERT_TRUE(QFile::copy(QStringLiteral(FIXPOINT_DOWNLOADER), program));
        args = QStringList{"A", "FixpointHandle=77"};
        listRead = listWritten = programDir + "/Update/Freeware.ini";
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
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine).replace(QLatin1String("%1"), listRead))) << log.toStdString();
    } else {
        EXPECT_FALSE(log.contains("Product list refused") || log.contains("SHA-256")) << log.toStdString();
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
