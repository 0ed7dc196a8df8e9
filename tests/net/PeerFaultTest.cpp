// The engine where real servers and a real disk misbehave: lighttpd's redirect chain and its
// private CA, Python's http.server without ranges, nginx serving a file that is replaced under a
// download, a small tmpfs that fills up, and a slow disk under a download that is killed.
#include "FaultServer.h"
#include "PeerProcess.h"
#include "SessionRun.h"
#include "common/IniFile.h"
#include "net/Downloader.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

class PeerFaultTest : public testing::Test {
protected:
    TestFolders folders;
    QString www = folders.Path("www");

    void SetUp() override
    {
        folders.env.Unset("http_proxy");
        folders.env.Unset("HTTP_PROXY");
        folders.env.Unset("SSL_CERT_FILE");
        folders.env.Unset("SSL_CERT_DIR");
        QDir().mkpath(www);
    }
    QString Log() const { return QString::fromUtf8(TestFolders::ReadAll(folders.LogPath())); }
    // The folder `name` below the test's own, made.
    QString Folder(const char* name) const
    {
        const QString path = folders.Path(name);
        QDir().mkpath(path);
        return path;
    }
    // Runs `script` with sh, `args` as $1..., in a private mount namespace (root); its exit code,
    // -1 when it did not end within two minutes.
    static int RunInOwnMountNamespace(const QString& script, const QStringList& args)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start("unshare", QStringList{"--mount", "--propagation", "private", "sh", "-c", script, "sh"} + args);
        if (!process.waitForFinished(120000))
            return -1;
        return process.exitCode();
    }
};

// A small file behind three redirections: every run ends with the whole file, never with an
// empty one taken for a success.
TEST_F(PeerFaultTest, SmallFileThroughRedirectChainIsAlwaysWhole)
{
    const QByteArray content = Pattern(100 * 1000, 11);
    ASSERT_TRUE(TestFolders::WriteAll(www + "/small.bin", content));
    LighttpdServer lighttpd(www, "/small.bin");
    ASSERT_TRUE(lighttpd.Started());
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const QString file = folders.Path(QStringLiteral("dl/small%1.bin").arg(run));
        Session s(2);
        ASSERT_TRUE(s.Run(file, lighttpd.Url("/r1")));
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(TestFolders::ReadAll(file), content);
    }
    EXPECT_GE(lighttpd.Requests("/r1"), 10);
}

// HTTPS to a server whose certificate comes from a private CA: trusted only when SSL_CERT_FILE or
// SSL_CERT_DIR names the CA, as OpenSSL's own tools do.
struct TrustCase {
    const char* name;
    const char* variable; // nullptr: neither is set
    bool folder;          // the variable names the CA's folder instead of its file
    int code;
    // A named pipe: as the variable's file (in place of the CA), or in the folder beside it. It is
    // skipped with a log line, never waited on.
    bool pipe = false;
};

class PrivateCaTest : public PeerFaultTest, public testing::WithParamInterface<TrustCase> {};

TEST_P(PrivateCaTest, TrustFollowsTheEnvironment)
{
    const TrustCase& c = GetParam();
    const QByteArray content = Pattern(150 * 1000, 12);
    ASSERT_TRUE(TestFolders::WriteAll(www + "/s.bin", content));
    LighttpdServer lighttpd(www, QString(), true);
    ASSERT_TRUE(lighttpd.Started());
    if (c.variable) {
        const QString cas = folders.Path("cas");
        QDir().mkpath(cas);
        ASSERT_TRUE(QFile::copy(lighttpd.CaPath(), cas + "/private-ca.pem"));
        const QString pipe = cas + (c.folder ? "/fifo.pem" : "/private-ca.fifo");
        if (c.pipe)
            ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        folders.env.Set(c.variable, c.folder ? cas : (c.pipe ? pipe : cas + "/private-ca.pem"));
    }
    const QString file = folders.Path("dl/s.bin");
    Session s;
    ASSERT_TRUE(s.Run(file, lighttpd.Url("/s.bin")));
    EXPECT_EQ(s.code, c.code);
    if (c.pipe)
        EXPECT_TRUE(TestFolders::ReadAll(folders.LogPath()).contains("HTTPS root skipped: "));
    if (c.code == 0)
        EXPECT_EQ(TestFolders::ReadAll(file), content);
    else
        EXPECT_EQ(lighttpd.Requests("/s.bin"), 0); // nothing got past the handshake
}

INSTANTIATE_TEST_SUITE_P(Trust, PrivateCaTest,
                         testing::Values(TrustCase{"system_store_only", nullptr, false, 2},
                                         TrustCase{"ssl_cert_file", "SSL_CERT_FILE", false, 0},
                                         TrustCase{"ssl_cert_dir", "SSL_CERT_DIR", true, 0},
                                         TrustCase{"ssl_cert_file_a_pipe", "SSL_CERT_FILE", false, 2, true},
                                         TrustCase{"ssl_cert_dir_with_a_pipe", "SSL_CERT_DIR", true, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Servers that do not offer byte ranges: the file comes as one stream, the probe never pulls a
// body, and a finished file costs the next run nothing but the probe.
TEST_F(PeerFaultTest, FinishedFileWithoutRangesCostsOnlyTheProbe)
{
    const QByteArray content = Pattern(3 * 1000 * 1000, 13);
    ASSERT_TRUE(TestFolders::WriteAll(www + "/n.bin", content));

    {
        SCOPED_TRACE("python http.server");
        PythonHttpServer python(www);
        ASSERT_TRUE(python.Started());
        const QString file = folders.Path("dl/python.bin");
        for (int run = 0; run < 2; ++run) {
            Session s;
            ASSERT_TRUE(s.Run(file, python.Url("/n.bin")));
            EXPECT_EQ(s.code, 0);
            EXPECT_EQ(TestFolders::ReadAll(file), content);
        }
        // First run: the probe and one stream; second run: the probe alone.
        EXPECT_EQ(python.Methods("/n.bin"), QStringList({"HEAD", "GET", "HEAD"}));
    }
    {
        SCOPED_TRACE("nginx, ranges off");
        NginxServer nginx(www, "max_ranges 0;");
        ASSERT_TRUE(nginx.Started());
        const QString file = folders.Path("dl/nginx.bin");
        Session first;
        ASSERT_TRUE(first.Run(file, nginx.Url("/n.bin")));
        EXPECT_EQ(first.code, 0);
        WaitFor([] { return false; }, 200);
        const qint64 sentFirst = nginx.BytesSent("/n.bin");
        const int requestsFirst = nginx.Requests("/n.bin");
        EXPECT_EQ(sentFirst, content.size()); // the probe sent no body
        EXPECT_EQ(requestsFirst, 2);
        Session second;
        ASSERT_TRUE(second.Run(file, nginx.Url("/n.bin")));
        EXPECT_EQ(second.code, 0);
        EXPECT_EQ(TestFolders::ReadAll(file), content);
        WaitFor([] { return false; }, 200);
        EXPECT_EQ(nginx.Requests("/n.bin") - requestsFirst, 1);
        EXPECT_EQ(nginx.BytesSent("/n.bin"), sentFirst);
    }
}

// A file replaced on the server by another of the same size between two runs: the second run
// starts over instead of mixing the two.
TEST_F(PeerFaultTest, SameSizeReplacementStartsOver)
{
    const qint64 size = 8 * 1024 * 1024;
    const QByteArray before = Pattern(size, 14);
    const QByteArray after = Pattern(size, 15);
    const QString served = www + "/v.bin";
    ASSERT_TRUE(TestFolders::WriteAll(served, before));
    NginxServer nginx(www, "limit_rate 1m;");
    ASSERT_TRUE(nginx.Started());
    const QString file = folders.Path("dl/v.bin");

    {
        Session first;
        first.d.SaveIntervalMs = 300;
        first.d.Start(file, nginx.Url("/v.bin"));
        ASSERT_TRUE(WaitFor([&] { return TIniFile(file + ".dat").ReadInt64("GLOBAL", "DownloadedSize", 0) > size / 8; }, 30000));
        first.d.Stop();
    }
    ASSERT_TRUE(TMultipartHttpDownloader::WaitForStateSaves(10000));
    const TIniFile state(file + ".dat");
    EXPECT_FALSE(state.ReadString("GLOBAL", "Validator", QString()).isEmpty());
    const qint64 saved = state.ReadInt64("GLOBAL", "DownloadedSize", 0);
    ASSERT_GT(saved, 0);
    ASSERT_LT(saved, size);

    ASSERT_TRUE(TestFolders::WriteAll(served, after));
    // Another modification time, as a copy from elsewhere would have.
    struct utimbuf times {};
    times.actime = times.modtime = ::time(nullptr) + 100;
    ASSERT_EQ(::utime(QFile::encodeName(served).constData(), &times), 0);

    Session second;
    ASSERT_TRUE(second.Run(file, nginx.Url("/v.bin")));
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(TestFolders::ReadAll(file) == after);
    EXPECT_TRUE(Log().contains("The remote file changed"));
}

// A disk that fills up under a download, in a private mount namespace: the session ends with
// code 5 at once, makes no request after the failure, and leaves an earlier state file as it was.
struct DiskCase {
    const char* name;
    bool resume; // an earlier run's file and state are there, and the disk is already full
};

class FullDiskTest : public PeerFaultTest, public testing::WithParamInterface<DiskCase> {};

TEST_P(FullDiskTest, WriteFailureEndsTheSession)
{
    if (const QString why = MountNamespaceRefusal(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const DiskCase& c = GetParam();
    const qint64 size = 48 * 1024 * 1024;
    const QByteArray content = Pattern(size, 16);
    ASSERT_TRUE(TestFolders::WriteAll(www + "/big.bin", content));
    // Paced so that the sockets hold little when the disk fills: a machine whose kernel lets a
    // loopback connection buffer tens of megabytes would otherwise have nginx send most of the
    // file into them before the transfer sees the first failed write.
    NginxServer nginx(www, QStringLiteral("limit_rate 4m;"));
    ASSERT_TRUE(nginx.Started());

    const QString mount = Folder("mnt");
    const QString seed = Folder("seed");
    const QString out = Folder("out");
    QByteArray stateBefore;
    if (c.resume) {
        // An earlier run of four parts: part 0 has its first 1 MiB.
        ASSERT_TRUE(TestFolders::WriteAll(seed + "/dl.bin", content.left(1024 * 1024)));
        TIniFile ini(seed + "/dl.bin.dat");
        std::vector<TIniFile::Entry> entries = {{"GLOBAL", "Url", nginx.Url("/big.bin")},
                                                {"GLOBAL", "ContentLength", QString::number(size)},
                                                {"GLOBAL", "DownloadedSize", QString::number(1024 * 1024)},
                                                {"GLOBAL", "PartCount", "4"}};
        for (int i = 0; i < 4; ++i) {
            const qint64 start = i * (size / 4 + 1);
            const QString section = QStringLiteral("PART_%1").arg(i);
            entries.push_back({section, "StartOffset", QString::number(start)});
            entries.push_back({section, "EndOffset", QString::number(i < 3 ? start + size / 4 : size)});
            entries.push_back({section, "DataCount", i == 0 ? QString::number(1024 * 1024) : QString("0")});
            entries.push_back({section, "Done", "0"});
        }
        ASSERT_TRUE(ini.WriteStrings(entries));
        stateBefore = TestFolders::ReadAll(seed + "/dl.bin.dat");
    }

    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=4m tmpfs \"$1\" || exit 90\n"
        "cp -a \"$2\"/. \"$1\"/\n"
        "if [ \"$5\" = fill ]; then cat /dev/zero > \"$1\"/filler 2>/dev/null; fi\n"
        "\"$3\" \"$4\" \"$1\"/dl.bin 4; rc=$?\n"
        "cp \"$1\"/dl.bin.dat \"$6\"/state.after 2>/dev/null\n"
        "exit $rc\n");
    const int exitCode = RunInOwnMountNamespace(
        script, {mount, seed, QStringLiteral(NET_FETCH_TOOL), nginx.Url("/big.bin"), c.resume ? "fill" : "none", out});
    ASSERT_NE(exitCode, -1);
    ASSERT_NE(exitCode, 90) << "tmpfs could not be mounted";
    EXPECT_EQ(exitCode, 5);
    WaitFor([] { return false; }, 300); // nginx logs the broken connections

    // The probe and the four parts; nothing asked again after the failure.
    EXPECT_LE(nginx.Requests("/big.bin"), 5);
    // At most the tmpfs plus what was in flight in the sockets and the replies' buffers.
    EXPECT_LT(nginx.BytesSent("/big.bin"), 24 * 1024 * 1024);
    RecordProperty("bytes_sent", std::to_string(nginx.BytesSent("/big.bin")));
    const QString log = Log();
    EXPECT_TRUE(log.contains("Finished, file write failed: No space left on device")) << qPrintable(log.right(2000));
    if (c.resume) {
        EXPECT_EQ(TestFolders::ReadAll(out + "/state.after"), stateBefore);
        EXPECT_TRUE(log.contains("Save state failed"));
    }
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FullDiskTest,
                         testing::Values(DiskCase{"fresh_download_fills_the_disk", false},
                                         DiskCase{"resume_on_a_full_disk", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk far slower than the network (a FUSE pass-through whose every write waits), in a private
// mount namespace: the download is killed while its writer is behind. The state it leaves
// counts only bytes that are in the file, and a second run from it gives the whole file.
TEST_F(PeerFaultTest, KilledOnASlowDiskCountsOnlyWrittenBytes)
{
    if (const QString why = MountNamespaceRefusal(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!QFileInfo::exists("/usr/bin/fusermount3"))
        GTEST_SKIP() << "fuse3 is not installed";
    const qint64 size = 24 * 1024 * 1024;
    const QByteArray content = Pattern(size, 21);
    ASSERT_TRUE(TestFolders::WriteAll(www + "/big.bin", content));
    NginxServer nginx(www, QStringLiteral("limit_rate 2m;"));
    ASSERT_TRUE(nginx.Started());

    const QString mount = Folder("mnt");
    const QString backing = Folder("backing");
    const QString out = Folder("out");
    // Killed a little after the first save that counts bytes; the file system is left only once
    // the copies are made.
    const QString script = QStringLiteral(
        "/usr/bin/python3 \"$6\" \"$2\" \"$1\" 2 '' & fs=$!\n"
        "i=0; until grep -q \" $1 \" /proc/self/mounts; do i=$((i+1)); [ $i -gt 200 ] && exit 90; sleep 0.05; done\n"
        "\"$3\" \"$4\" \"$1\"/dl.bin 4 300 & f=$!\n"
        "i=0; until grep -qs 'DownloadedSize=[1-9]' \"$1\"/dl.bin.dat; do i=$((i+1)); [ $i -gt 1200 ] && break; sleep 0.05; done\n"
        "sleep 0.7; kill -9 $f; wait $f\n"
        "cp \"$1\"/dl.bin \"$1\"/dl.bin.dat \"$5\"/\n"
        "fusermount3 -u \"$1\"; wait $fs\n"
        "exit 0\n");
    const int exitCode = RunInOwnMountNamespace(
        script,
        {mount, backing, QStringLiteral(NET_FETCH_TOOL), nginx.Url("/big.bin"), out, QStringLiteral(SLOWFS_SCRIPT)});
    ASSERT_NE(exitCode, -1);
    ASSERT_NE(exitCode, 90) << "the slow file system did not mount (fuse3 and python3-fusepy needed)";

    const QByteArray bytes = TestFolders::ReadAll(out + "/dl.bin");
    const TIniFile state(out + "/dl.bin.dat");
    const qint64 saved = state.ReadInt64("GLOBAL", "DownloadedSize", 0);
    ASSERT_GT(saved, 0) << "no save before the kill";
    ASSERT_LT(saved, size) << "finished before the kill";
    RecordProperty("saved", std::to_string(saved));
    qint64 sum = 0;
    for (int i = 0; i < 4; ++i) {
        const QString section = QStringLiteral("PART_%1").arg(i);
        const qint64 start = state.ReadInt64(section, "StartOffset", -1);
        const qint64 count = state.ReadInt64(section, "DataCount", -1);
        SCOPED_TRACE(section.toStdString());
        ASSERT_GE(start, 0);
        ASSERT_GE(count, 0);
        EXPECT_TRUE(bytes.mid(start, count) == content.mid(start, count))
            << "the state counts bytes the file does not hold";
        sum += count;
    }
    EXPECT_EQ(sum, saved);

    QProcess second;
    second.start(QStringLiteral(NET_FETCH_TOOL), {nginx.Url("/big.bin"), out + "/dl.bin", "4"});
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(TestFolders::ReadAll(out + "/dl.bin") == content);
}

} // namespace
