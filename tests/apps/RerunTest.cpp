// Runs again over a folder of finished downloads: each run reuses the three installers an earlier
// run fetched, checks them and starts them. Every launch must start, whatever the program.
#include "apps/ProgramRun.h"
#include "net/PeerProcess.h"
#include "platform/HostSimProcess.h"
#include "platform/PrivateSessionBus.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// A test parameter: name labels the case, path is the built executable, and fixpoint selects the
// Fixpoint setup (list beside a copied executable, host handle argument) instead of the shared
// downloads folder.
struct Program {
    const char* name;
    const char* path;
    bool fixpoint;
};

// Makes gtest print a case by its name rather than as raw struct bytes.
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class Rerun : public ::testing::TestWithParam<Program> {};

TEST_P(Rerun, EveryReusedInstallerStarts)
{
    const Program program = GetParam();
    TestFolders folders;
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.IsRunning());
    const QString record = folders.Path("host-record.txt");
    // The simulator appends each message it gets to the record file, which the loop below reads in
    // slices.
    HostSimProcess host({QStringLiteral("--record"), record});
    ASSERT_TRUE(host.IsReady());

    const QString www = folders.Path("www");
    // The names serve as both the list's section names and the program's arguments.
    const QStringList names{"A", "B", "C"};
    QString list;
    NginxServer nginx(www);
    ASSERT_TRUE(QDir().mkpath(www));
    for (int i = 0; i < names.size(); ++i) {
        const QString file = names[i].toLower() + ".sh";
        const QString md5 = WriteMarkingInstaller(www + '/' + file, folders.Path("mark-" + names[i]));
        ASSERT_FALSE(md5.isEmpty());
        // One CRLF section per installer; pmt=/run is the argument the installer receives, and
        // Order is i+1, so C gets Order=3.
        list += QStringLiteral("[%1]\r\nDownloadUrl=%2\r\nmd5=%3\r\npmt=/run\r\nGroup=1\r\nOrder=%4\r\n")
                    .arg(names[i], nginx.Url('/' + file), md5)
                    .arg(i + 1);
    }
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();

    QString executable = QString::fromLatin1(program.path);
    QStringList args = names;
    if (program.fixpoint) {
        // The program reads Update/Freeware.ini beside itself: a copy of it gets one.
        const QString dir = folders.Path("program");
        ASSERT_TRUE(QDir().mkpath(dir + "/Update"));
        // A copy is run because the program looks for Update/Freeware.ini beside its own
        // executable.
        executable = dir + "/FixpointDownloader";
        ASSERT_TRUE(QFile::copy(QString::fromLatin1(program.path), executable));
        // The [Main] section comes first and the product sections from the list follow it.
        ASSERT_TRUE(TestFolders::WriteAll(dir + "/Update/Freeware.ini", ("[Main]\r\nTJIsEnable=0\r\n" + list).toUtf8()));
        args << QStringLiteral("FixpointHandle=%1").arg(host.Handle());
    } else {
        // The other program reads FreeWare.dat from the common application data folder instead.
        const QString downloads = folders.CommonAppData() + "/Norvik/TMKDownloader";
        ASSERT_TRUE(QDir().mkpath(downloads));
        ASSERT_TRUE(TestFolders::WriteAll(downloads + "/FreeWare.dat", list.toUtf8()));
    }

    // The first run fetches; the runs after it find finished downloads.
    constexpr int kReruns = 20;
    int launched = 0;
    // Runs 0 to kReruns make 21 runs; run 0 downloads and the other 20 reuse the finished files.
    for (int run = 0; run <= kReruns; ++run) {
        SCOPED_TRACE(run);
        // Marks from the previous run are deleted, so each run has to prove its own launches.
        for (const QString& name : names)
            QFile::remove(folders.Path("mark-" + name));
        // The simulator keeps appending to its record: this run's part is what follows.
        const qsizetype heardBefore = TestFolders::ReadAll(record).size();
        const ProgramRun o = RunProgram(folders, executable, args, Display::None);
        ASSERT_TRUE(o.finished) << o.errors.toStdString();
        EXPECT_EQ(o.exitCode, 0) << o.errors.toStdString();
        const QString heard = QString::fromUtf8(TestFolders::ReadAll(record).mid(heardBefore));
        for (int i = 0; i < names.size(); ++i) {
            // An exact match on "/run\n" shows the installer ran with the list's pmt value as its
            // argument.
            const bool marked = TestFolders::ReadAll(folders.Path("mark-" + names[i])) == "/run\n";
            EXPECT_TRUE(marked) << names[i].toStdString();
            launched += marked ? 1 : 0;
            // The expected wParam is 65536 plus the section's Order: 65537 for A, 65538 for B and
            // 65539 for C.
            EXPECT_TRUE(heard.contains(QStringLiteral("msg=0x8190 wParam=%1 lParam=1").arg(65536 + i + 1))) << heard.toStdString();
        }
        if (program.fixpoint) {
            EXPECT_TRUE(heard.contains(QStringLiteral("wParam=4294967295 lParam=2"))) << heard.toStdString();
        }
    }
    // Three installers over 21 runs gives 63 launches.
    EXPECT_EQ(launched, 3 * (kReruns + 1));
    // The reruns fetched no installer again.
    for (const QString& name : names)
        EXPECT_EQ(nginx.BytesSent('/' + name.toLower() + ".sh"), TestFolders::ReadAll(www + '/' + name.toLower() + ".sh").size());
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    // "Text file busy" is the system's text for ETXTBSY, the error from executing a file that is
    // still open for writing.
    EXPECT_FALSE(log.contains("Text file busy")) << log.toStdString();
    EXPECT_FALSE(log.contains("Install Not Started")) << log.toStdString();
}

// The name field becomes the case suffix, for example
// Programs/Rerun.EveryReusedInstallerStarts/Norvik.
INSTANTIATE_TEST_SUITE_P(Programs, Rerun,
                         ::testing::Values(Program{"Norvik", NORVIK_DOWNLOADER, false}, Program{"Fixpoint", FIXPOINT_DOWNLOADER, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
