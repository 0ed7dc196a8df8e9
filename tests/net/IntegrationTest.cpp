// The engine against real peers: nginx for files, tinyproxy for an authenticating proxy.
#include "FaultServer.h"
#include "PeerProcess.h"
#include "SessionRun.h"
#include "common/IniFile.h"
#include "net/Downloader.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cstring>
#include <QProcess>
#include <QSslConfiguration>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// 64 MiB, built by MakeBigFile as 64 blocks of 1 MiB.
constexpr qint64 kBig = 64 * 1024 * 1024;

// Hex MD5 of the file's contents; empty when the file cannot be opened or read, so a missing
// download never matches the source digest.
QByteArray FileDigest(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return {};
    return hash.result().toHex();
}

bool MakeBigFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block = Pattern(1 << 20, 3);
    // Each block copies the 1 MiB pattern and overwrites its first 8 bytes with the block index,
    // so a MiB written at the wrong offset changes the digest.
    for (qint64 i = 0; i < kBig / block.size(); ++i) {
        QByteArray b = block;
        std::memcpy(b.data(), &i, sizeof i); // every MiB differs
        if (f.write(b) != b.size())
            return false;
    }
    return true;
}

class NginxTest : public testing::Test {
protected:
    TestFolders folders;
    QString www = folders.Path("www");
    QString big = folders.Path("www/big.bin");
    QString file = folders.Path("dl/big.bin");
    QByteArray digest;

    // The proxy variables are cleared so that a proxy set in the caller's environment cannot sit
    // between the session and nginx.
    void SetUp() override
    {
        folders.env.Unset("http_proxy");
        folders.env.Unset("HTTP_PROXY");
        QDir().mkpath(www);
        ASSERT_TRUE(MakeBigFile(big));
        digest = FileDigest(big);
    }
};

TEST_F(NginxTest, SixtyFourMebibytesInFourParts)
{
    struct Case {
        const char* name;
        QString extra;
    };
    // The second case adds nginx's max_ranges 0, which makes it ignore Range headers; the download
    // must come out identical either way.
    for (const Case& c : {Case{"ranges", ""}, Case{"range support off", "max_ranges 0;"}}) {
        SCOPED_TRACE(c.name);
        NginxServer nginx(www, c.extra);
        ASSERT_TRUE(nginx.Started());
        // The file and its state are removed so the second case starts fresh instead of resuming
        // the first one's finished download.
        QFile::remove(file);
        QFile::remove(file + ".dat");
        Session s;
        ASSERT_TRUE(s.Run(file, nginx.Url("/big.bin")));
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(FileDigest(file), digest);
        EXPECT_EQ(s.d.GetContentLength(), kBig);
    }
}

TEST_F(NginxTest, KilledHalfWayResumesFromItsLastSave)
{
    // 4 connections at 2 MiB/s each: 64 MiB take about 8 s, so the kill lands half-way.
    const qint64 rate = 2 * 1024 * 1024;
    NginxServer nginx(www, QStringLiteral("limit_rate %1;").arg(rate));
    ASSERT_TRUE(nginx.Started());
    const int saveMs = 1000;

    QProcess first;
    // The tool is given 4 parts and a one-second save interval, in a process of its own so it can
    // be killed.
    first.start(QStringLiteral(NET_FETCH_TOOL), {nginx.Url("/big.bin"), file, "4", QString::number(saveMs)});
    ASSERT_TRUE(first.waitForStarted());
    const QString state = file + ".dat";
    // SIGKILL comes only after the state file records at least half the resource, and gives the
    // process no chance to save again.
    ASSERT_TRUE(WaitFor([&] { return TIniFile(state).ReadInt64("GLOBAL", "DownloadedSize", 0) >= kBig / 2; }, 60000));
    ::kill(pid_t(first.processId()), SIGKILL);
    first.waitForFinished(5000);
    ASSERT_EQ(first.exitStatus(), QProcess::CrashExit);
    WaitFor([] { return false; }, 300); // nginx logs the broken connections
    // Whatever the state recorded at the kill is what the second run resumes from.
    const qint64 saved = TIniFile(state).ReadInt64("GLOBAL", "DownloadedSize", 0);
    const qint64 sentFirst = nginx.BytesSent("/big.bin");
    ASSERT_GT(saved, 0);
    ASSERT_LT(saved, kBig);

    QProcess second;
    second.start(QStringLiteral(NET_FETCH_TOOL), {nginx.Url("/big.bin"), file, "4", QString::number(saveMs)});
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(FileDigest(file), digest);
    const qint64 sentSecond = nginx.BytesSent("/big.bin") - sentFirst;
    // The second run fetches what the state did not record; the first run's bytes that were lost
    // are at most the last save interval's worth (plus a margin for the socket buffers).
    EXPECT_LE(sentSecond, kBig - saved + 4 * 1024 * 1024);
    // Lost bytes were sent by nginx in the first run but never recorded as saved. With 4 parts at
    // 2 MiB/s over two 1 s save intervals, the bound is 16 MiB plus an 8 MiB margin, 24 MiB in
    // all.
    const qint64 lost = sentFirst - saved;
    RecordProperty("saved", std::to_string(saved));
    RecordProperty("sent_first", std::to_string(sentFirst));
    RecordProperty("sent_second", std::to_string(sentSecond));
    EXPECT_LE(lost, 4 * rate * 2 * saveMs / 1000 + 8 * 1024 * 1024);
}

TEST(HttpsTest, CertificateIsVerified)
{
    TestFolders folders;
    folders.env.Unset("http_proxy");
    folders.env.Unset("HTTP_PROXY");
    const QString www = folders.Path("www");
    const QByteArray content = Pattern(200000, 9);
    ASSERT_TRUE(TestFolders::WriteAll(www + "/s.bin", content));
    NginxServer nginx(www, QString(), true);
    ASSERT_TRUE(nginx.Started());

    // The default SSL configuration is process-wide, so it is kept here and restored after both
    // cases.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    struct Case {
        const char* name;
        bool trusted;
        int code;
    };
    // Without nginx's certificate among the CAs, the session ends with code 2.
    for (const Case& c : {Case{"trusted", true, 0}, Case{"unknown issuer", false, 2}}) {
        SCOPED_TRACE(c.name);
        QSslConfiguration conf = original;
        // The certificate file's path is added as a trusted CA for this case only.
        if (c.trusted)
            conf.addCaCertificates(nginx.CertPath());
        QSslConfiguration::setDefaultConfiguration(conf);
        const QString file = folders.Path(QStringLiteral("dl/%1.bin").arg(c.name));
        const int before = nginx.Requests("/s.bin");
        Session s;
        ASSERT_TRUE(s.Run(file, nginx.Url("/s.bin")));
        EXPECT_EQ(s.code, c.code);
        if (c.trusted)
            EXPECT_EQ(TestFolders::ReadAll(file), content);
        else
            EXPECT_EQ(nginx.Requests("/s.bin"), before); // no request got past the handshake
    }
    QSslConfiguration::setDefaultConfiguration(original);
}

TEST(ProxyTest, TinyproxyWithBasicAuthentication)
{
    TestFolders folders;
    folders.env.Unset("http_proxy");
    folders.env.Unset("HTTP_PROXY");
    // The origin is the in-process fault server; tinyproxy stands between it and the session and
    // demands the credentials.
    FaultServer origin;
    const QByteArray content = Pattern(300000, 5);
    origin.Handler = [&](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    TinyProxy proxy("alice", "s3cret");
    ASSERT_TRUE(proxy.Started());

    struct Case {
        const char* password;
        int code;
    };
    // A wrong password ends with code 2 after 3 retries, and the origin sees no new request
    // because the proxy rejects each one.
    for (const Case& c : {Case{"s3cret", 0}, Case{"wrong", 2}}) {
        SCOPED_TRACE(c.password);
        const QString file = folders.Path(QStringLiteral("dl/%1.bin").arg(c.password));
        Session s;
        s.d.ProxyMode = 2;
        s.d.ProxyHost = "127.0.0.1";
        s.d.ProxyPortText = QString::number(proxy.Port());
        s.d.ProxyUser = "alice";
        s.d.ProxyPassword = c.password;
        const int before = origin.Requests.size();
        ASSERT_TRUE(s.Run(file, origin.Url("/p.bin")));
        EXPECT_EQ(s.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(TestFolders::ReadAll(file), content);
            // A size probe and four part requests, each reaching the origin through the proxy.
            EXPECT_GE(origin.Requests.size() - before, 5); // probe and four parts, all via the proxy
        } else {
            EXPECT_EQ(origin.Requests.size(), before);
            EXPECT_EQ(s.d.RetryCount, 3);
        }
    }
}

} // namespace
