// NorvikDownloader as the host starts it, installing a signed image whose digest differs from the
// list's (the install-anyway rule), with odd root sources in its environment: a pipe or a device
// where SSL_CERT_FILE or SSL_CERT_DIR points used to hold the signature check, and with it the
// run, for ever. Each is skipped with a line in the log, and the run ends by itself.
#include "PeWriter.h"
#include "TestPki.h"
#include "apps/ProgramRun.h"
#include "net/PeerProcess.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

enum class Odd { None, PipeAsCertFile, DeviceAsCertFile, PipeInCertDir };

struct RootsRunCase {
    const char* name;
    Odd odd;
    bool rootsFolder;    // the test root in NORVIK_TRUST_ROOTS
    bool rootInCertFile; // the test root as SSL_CERT_FILE
    bool installed;
};
void PrintTo(const RootsRunCase& c, std::ostream* os)
{
    *os << c.name;
}

const RootsRunCase RootsRunCases[] = {
    {"PipeAsCertFile", Odd::PipeAsCertFile, true, false, true},
    {"DeviceAsCertFile", Odd::DeviceAsCertFile, true, false, true},
    {"PipeInCertDir", Odd::PipeInCertDir, true, false, true},
    // The certificates of SSL_CERT_FILE are roots for signed installers too.
    {"RootInCertFile", Odd::None, false, true, true},
    {"NoRoot", Odd::None, false, false, false},
};

class TrustRootsRun : public ::testing::TestWithParam<RootsRunCase> {};

TEST_P(TrustRootsRun, EndsByItselfAndNamesWhatItSkipped)
{
    const RootsRunCase& c = GetParam();
    TestFolders folders;
    QTemporaryDir pkiDir;
    TestPki pki;
    ASSERT_TRUE(pki.Create(pkiDir.path() + "/pki")) << pki.Error().toStdString();
    const QString www = folders.Path("www");
    ASSERT_TRUE(QDir().mkpath(www));
    const QString unsignedImage = folders.Path("b.in");
    ASSERT_TRUE(TestFolders::WriteAll(unsignedImage, WritePe({})));
    ASSERT_TRUE(pki.Sign(unsignedImage, www + "/b.exe", {})) << pki.Error().toStdString();
    NginxServer nginx(www);
    ASSERT_TRUE(nginx.Started()) << nginx.Log().toStdString();

    // Windows images go to the runner named by NORVIK_WINE; this one notes what it was given.
    const QString mark = folders.Path("runner-ran.txt");
    const QString runner = folders.Path("runner.sh");
    ASSERT_TRUE(TestFolders::WriteAll(runner, QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(mark).toUtf8()));
    QFile(runner).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString downloads = folders.CommonAppData() + "/Norvik/TMKDownloader/";
    ASSERT_TRUE(TestFolders::WriteAll(downloads + "FreeWare.dat",
                                      QStringLiteral("[B]\r\nDownloadUrl=%1\r\nmd5=%2\r\nGroup=1\r\nOrder=1\r\n")
                                          .arg(nginx.Url("/b.exe"), QString(32, QLatin1Char('f')))
                                          .toUtf8()));

    QProcessEnvironment extra;
    extra.insert("NORVIK_WINE", runner);
    if (c.rootsFolder)
        extra.insert("NORVIK_TRUST_ROOTS", pki.RootsFolder());
    if (c.rootInCertFile)
        extra.insert("SSL_CERT_FILE", pki.RootsPem());
    QString skipped;
    switch (c.odd) {
    case Odd::None:
        break;
    case Odd::PipeAsCertFile:
        skipped = folders.Path("cert-pipe.pem");
        ASSERT_EQ(mkfifo(QFile::encodeName(skipped).constData(), 0600), 0);
        extra.insert("SSL_CERT_FILE", skipped);
        skipped += ": a named pipe, not a regular file";
        break;
    case Odd::DeviceAsCertFile:
        extra.insert("SSL_CERT_FILE", "/dev/zero");
        skipped = "/dev/zero: a device, not a regular file";
        break;
    case Odd::PipeInCertDir:
        ASSERT_TRUE(QDir().mkpath(folders.Path("certs")));
        skipped = folders.Path("certs/0badc0de.0");
        ASSERT_EQ(mkfifo(QFile::encodeName(skipped).constData(), 0600), 0);
        extra.insert("SSL_CERT_DIR", folders.Path("certs"));
        skipped += ": a named pipe, not a regular file";
        break;
    }

    const ProgramRun run = RunProgram(folders, QStringLiteral(NORVIK_DOWNLOADER), {"B"}, Display::None, extra);
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    ASSERT_TRUE(run.finished) << "the run did not end by itself\n" << log.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(log.contains("Run ended")) << log.toStdString();
    if (!skipped.isEmpty()) {
        EXPECT_TRUE(log.contains("Trust root skipped: " + skipped)) << log.toStdString();
    } else {
        EXPECT_FALSE(log.contains("Trust root skipped")) << log.toStdString();
    }
    // Installed anyway only when the signature chained to a root of one of the sources.
    EXPECT_EQ(QFileInfo::exists(mark), c.installed) << log.toStdString();
    if (c.installed) {
        EXPECT_TRUE(TestFolders::ReadAll(mark).contains("B.exe"));
    } else {
        EXPECT_TRUE(QFileInfo::exists(downloads + "B.exe.bak"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TrustRootsRun, ::testing::ValuesIn(RootsRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
