// The Debian package as a machine gets it: unpacked into a temporary root, its programs started
// through the links in usr/bin, against a real nginx and the package's own host simulator.
#include "apps/ProgramRun.h"
#include "common/IniFile.h"
#include "net/PeerProcess.h"
#include "platform/HostSimProcess.h"
#include "platform/PrivateSessionBus.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const QString kProgramDir = QStringLiteral("usr/lib/norvik-downloaders");

// The package the fixture made, unpacked once for every test of this program.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty()) {
            s_skip = QStringLiteral("dpkg-deb is missing (apt-get install dpkg-dev)");
            return;
        }
        const QStringList debs = QDir(QStringLiteral(NORVIK_PACKAGE_DIR)).entryList({QStringLiteral("*.deb")}, QDir::Files);
        if (debs.size() != 1) {
            s_error = QStringLiteral("expected one package in " NORVIK_PACKAGE_DIR " (made by the test package_BuildDeb), found %1")
                          .arg(debs.size());
            return;
        }
        s_root = std::make_unique<QTemporaryDir>();
        QProcess unpack;
        unpack.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), QStringLiteral(NORVIK_PACKAGE_DIR "/") + debs.first(), s_root->path()});
        if (!unpack.waitForFinished(60000) || unpack.exitCode() != 0)
            s_error = QStringLiteral("dpkg-deb -x failed: ") + QString::fromLocal8Bit(unpack.readAllStandardError());
    }
    static void TearDownTestSuite() { s_root.reset(); }

    void SetUp() override
    {
        if (!s_skip.isEmpty())
            GTEST_SKIP() << s_skip.toStdString();
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    }

    // A path in the unpacked root, as the resolved path of the program sees it.
    static QString Root() { return QFileInfo(s_root->path()).canonicalFilePath(); }
    static QString InRoot(const QString& relative) { return Root() + QLatin1Char('/') + relative; }

    static inline std::unique_ptr<QTemporaryDir> s_root;
    static inline QString s_skip;
    static inline QString s_error;
};

// The text of a symbolic link as it stands, not resolved.
QString LinkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(n)));
}

// ---- what the package holds ------------------------------------------------------------------

struct Entry {
    const char* path;      // in the unpacked root
    const char* linksTo;   // the link's text, or nullptr for a regular file
    bool executable;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.path; }

class PackageContents : public Package, public ::testing::WithParamInterface<Entry> {};

TEST_P(PackageContents, HoldsTheEntry)
{
    const Entry& e = GetParam();
    const QFileInfo info(InRoot(QString::fromLatin1(e.path)));
    if (e.linksTo) {
        ASSERT_TRUE(info.isSymLink()) << e.path;
        EXPECT_EQ(LinkText(info.filePath()), QString::fromLatin1(e.linksTo)) << e.path;
        return;
    }
    ASSERT_TRUE(info.isFile() && !info.isSymLink()) << e.path;
    EXPECT_GT(info.size(), 0) << e.path;
    EXPECT_EQ(info.isExecutable(), e.executable) << e.path;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PackageContents,
    ::testing::Values(Entry{"usr/lib/norvik-downloaders/NorvikDownloader", nullptr, true},
                      Entry{"usr/lib/norvik-downloaders/FixpointDownloader", nullptr, true},
                      Entry{"usr/lib/norvik-downloaders/tools/hostsim", nullptr, true},
                      Entry{"usr/lib/norvik-downloaders/tools/listsign", nullptr, true},
                      Entry{"usr/lib/norvik-downloaders/Language/English.lng", nullptr, false},
                      Entry{"usr/lib/norvik-downloaders/English.lng", "Language/English.lng", false},
                      Entry{"usr/lib/norvik-downloaders/Update", "/etc/norvik-downloaders/Update", false},
                      Entry{"etc/norvik-downloaders/Update/Freeware.ini", nullptr, false},
                      Entry{"usr/bin/NorvikDownloader", "../lib/norvik-downloaders/NorvikDownloader", false},
                      Entry{"usr/bin/FixpointDownloader", "../lib/norvik-downloaders/FixpointDownloader", false},
                      Entry{"usr/share/doc/norvik-downloaders/copyright", nullptr, false},
                      Entry{"usr/share/doc/norvik-downloaders/changelog.gz", nullptr, false},
                      Entry{"usr/share/doc/norvik-downloaders/examples/FreeWare.dat", nullptr, false},
                      Entry{"usr/share/doc/norvik-downloaders/host-bus.md", nullptr, false},
                      Entry{"usr/share/doc/norvik-downloaders/examples/example_host.py", nullptr, false},
                      Entry{"usr/share/man/man1/NorvikDownloader.1.gz", nullptr, false},
                      Entry{"usr/share/man/man1/FixpointDownloader.1.gz", nullptr, false}),
    [](const auto& info) {
        QString name = QString::fromLatin1(info.param.path);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString();
    });

// ---- the programs through their links ----------------------------------------------------------

class LinkedProgram : public Package, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkedProgram, AnswersItsVersion)
{
    const QString name = QString::fromLatin1(GetParam());
    TestFolders folders;
    const ProgramRun o = RunProgram(folders, InRoot(QStringLiteral("usr/bin/") + name), {QStringLiteral("--version")});
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.exitCode, 0) << o.errors.toStdString();
    EXPECT_EQ(o.out, name + QStringLiteral(" " NORVIK_PACKAGE_VERSION "\n"));
}

INSTANTIATE_TEST_SUITE_P(Programs, LinkedProgram, ::testing::Values("NorvikDownloader", "FixpointDownloader"));

// A publisher signs a list with the packaged listsign: a key pair, a signature, and a verify that
// holds; a second keygen keeps the key.
TEST_F(Package, ListsignMakesKeysAndSignsAList)
{
    TestFolders folders;
    const QString listsign = InRoot(kProgramDir + QStringLiteral("/tools/listsign"));
    const QString privateKey = folders.Path("list-private.pem");
    const QString publicKey = folders.Path("list-public.pem");
    const QString list = folders.Path("FreeWare.dat");
    ASSERT_TRUE(TestFolders::WriteAll(list, "[A]\r\nDownloadUrl=http://127.0.0.1/a.sh\r\nmd5=00\r\n"));
    const auto run = [&](const QStringList& args) { return RunProgram(folders, listsign, args, Display::None); };
    const ProgramRun keygen = run({"keygen", privateKey, publicKey});
    ASSERT_TRUE(keygen.finished);
    ASSERT_EQ(keygen.exitCode, 0) << keygen.errors.toStdString();
    const QByteArray key = TestFolders::ReadAll(privateKey);
    const ProgramRun again = run({"keygen", privateKey, publicKey});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(TestFolders::ReadAll(privateKey), key);
    const ProgramRun sign = run({"sign", privateKey, list});
    ASSERT_EQ(sign.exitCode, 0) << sign.errors.toStdString();
    const ProgramRun verify = run({"verify", publicKey, list});
    EXPECT_EQ(verify.exitCode, 0) << verify.errors.toStdString();
    EXPECT_EQ(verify.out, "signature holds\n");
}

// A whole run of the installed NorvikDownloader, started through its link as the host starts
// it, with no display: product A installs; product B's file is not the one the list describes,
// so it is set aside and the result box (written to the log without a display) says so in the
// words of the installed language file, which the program found beside its resolved executable
// (its traces name the file).
TEST_F(Package, NorvikDownloaderRunsThroughItsLink)
{
    TestFolders folders;
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.IsRunning());
    const QString record = folders.Path("host-record.txt");
    HostSimProcess host(InRoot(kProgramDir + QStringLiteral("/tools/hostsim")), {QStringLiteral("--record"), record});
    ASSERT_TRUE(host.IsReady());

    const QString www = folders.Path("www");
    const QString mark = folders.Path("installed.txt");
    const QString md5 = WriteMarkingInstaller(www + "/a.sh", mark);
    ASSERT_FALSE(md5.isEmpty());
    ASSERT_TRUE(TestFolders::WriteAll(www + "/b.sh", "#!/bin/sh\ntouch '" + folders.Path("b-ran").toUtf8() + "'\n"));
    NginxServer nginx(www);
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();
    const QString list = QStringLiteral("[Option]\r\nIsSubmit=1\r\n"
                                        "[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=/quiet\r\nGroup=1\r\nOrder=1\r\n"
                                        "[B]\r\nDownloadUrl=%3\r\nmd5=00000000000000000000000000000000\r\nGroup=1\r\nOrder=2\r\n")
                             .arg(nginx.Url("/a.sh"), md5, nginx.Url("/b.sh"));
    ASSERT_TRUE(TestFolders::WriteAll(www + "/FreeWare.dat", list.toUtf8()));

    QProcessEnvironment extra;
    extra.insert("NORVIK_STATS_URL", nginx.Url(QString()));
    // The traces name the language file the program read.
    extra.insert("QT_LOGGING_RULES", "norvik.trace.debug=true");
    const ProgramRun o = RunProgram(folders, InRoot(QStringLiteral("usr/bin/NorvikDownloader")),
                                    {"/Show", "/Config=" + nginx.Url("/FreeWare.dat"), "/Lang=English", "A", "B"},
                                    Display::None, extra);
    ASSERT_TRUE(o.finished) << o.errors.toStdString();
    EXPECT_EQ(o.exitCode, 0) << o.errors.toStdString();

    // The installer ran; the other file was set aside and never ran.
    EXPECT_EQ(TestFolders::ReadAll(mark), QByteArray("/quiet\n"));
    EXPECT_FALSE(QFileInfo::exists(folders.Path("b-ran")));
    const QString downloads = folders.CommonAppData() + "/Norvik/TMKDownloader/";
    EXPECT_TRUE(QFileInfo::exists(downloads + "A.exe"));
    EXPECT_TRUE(QFileInfo::exists(downloads + "B.exe.bak"));

    // The host heard of both: A installed (Group 1, Order 1), B failed its digest (Order 2).
    const QString heard = QString::fromUtf8(TestFolders::ReadAll(record));
    EXPECT_TRUE(heard.contains("msg=0x8190 wParam=65537 lParam=1")) << heard.toStdString();
    EXPECT_TRUE(heard.contains("msg=0x8190 wParam=65538 lParam=0")) << heard.toStdString();

    // The language file came from the program's own folder, found through the link.
    EXPECT_TRUE(o.errors.contains("Language file: " + InRoot(kProgramDir + "/English.lng"))) << o.errors.toStdString();
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    const QString corrupt = TIniFile(InRoot(kProgramDir + "/Language/English.lng"))
                                .ReadString(QStringLiteral("VKT_M"), QStringLiteral("M_MD5Faild"), QString());
    ASSERT_FALSE(corrupt.isEmpty());
    EXPECT_TRUE(log.contains("Message not shown (no display): Downloader: " + corrupt)) << log.toStdString();
}

} // namespace
