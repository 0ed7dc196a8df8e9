// The download session's retry ladder, stall restarts and file handling, against the in-process
// fault server.
#include "FaultServer.h"
#include "common/IniFile.h"
#include "net/Downloader.h"
#include "net/SystemProxy.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Outcome {
    int events = 0;
    bool success = false;
    int code = -1;
    QString file;
};

// Fixture whose members are built in declaration order, so `folders` exists before `file` takes a
// path from it, and `outcome` exists before `d` is made by NewSession, whose callback writes into
// it through `this`.
class SessionTest : public testing::Test {
protected:
    TestFolders folders;
    FaultServer server;
    // 1000 bytes from Pattern with seed 7, the same on every run, so a file on disk can be
    // compared byte for byte with what the server sent.
    QByteArray content = Pattern(1000, 7);
    QString file = folders.Path(QStringLiteral("dl/setup.exe"));
    Outcome outcome;
    // The fixture's session, which the constructor then sets to short stall and tick times;
    // sessions made later by NewSession keep the engine's times for these unless a test sets them.
    std::unique_ptr<TDownloader> d = NewSession();

    SessionTest()
    {
        // All four proxy variables are cleared through `folders.env`, so a session connects
        // directly unless a test sets a proxy itself.
        folders.env.Unset("http_proxy");
        folders.env.Unset("HTTP_PROXY");
        folders.env.Unset("no_proxy");
        folders.env.Unset("NO_PROXY");
        // Stall bound of 400 ms checked on 50 ms ticks, with 20 ms between restarts, keeps stall
        // tests short.
        d->TimeOutMs = 400;
        d->TimerIntervalMs = 50;
        d->RestartPauseMs = 20;
    }
    // A fresh session, with the engine's time constants, whose outcome the fixture records.
    std::unique_ptr<TDownloader> NewSession()
    {
        auto session = std::make_unique<TDownloader>();
        session->RetryPauseMs = 10;
        // Each report raises `events` and overwrites the rest, so `events` > 1 shows a second
        // report, and the other fields hold the last one.
        session->OnFinish = [this](bool success, int code, const QString& name) {
            ++outcome.events;
            outcome.success = success;
            outcome.code = code;
            outcome.file = name;
        };
        return session;
    }
    // The server's Range headers in sorted byte order, so expectations do not depend on the order
    // in which parts connect.
    QList<QByteArray> RangesAsked() const { return server.RangesSeen(); }
    ~SessionTest() override
    {
        // The session is freed first, while the server and folders it uses still exist; the wait
        // with a predicate that is never true then pumps events for 30 ms.
        d.reset();
        WaitFor([] { return false; }, 30); // let deferred deletions run
    }
    QStringList LogLines() const
    {
        QStringList lines;
        // The log is split on CRLF and empty lines are dropped.
        for (const QString& line : QString::fromUtf8(TestFolders::ReadAll(folders.LogPath())).split("\r\n", Qt::SkipEmptyParts))
            lines << line.mid(24); // after "yyyy-mm-dd hh:mm:ss zzz "
        return lines;
    }
    // Starts the session on the server's /setup.exe and waits up to `ms` for OnFinish; false means
    // no outcome arrived in time.
    bool RunToOutcome(int ms = 20000)
    {
        d->Start(file, server.Url("/setup.exe"));
        return WaitFor([this] { return outcome.events > 0; }, ms);
    }
};

TEST_F(SessionTest, NotFoundEveryTimeWithoutProxyOffer)
{
    // Every request, the size probe and all parts, gets 404.
    server.Handler = [](const SeenRequest&) { return FaultReply{404, "Not Found", {}, {}}; };
    ASSERT_TRUE(RunToOutcome());
    WaitFor([] { return false; }, 100); // nothing further may follow
    // With no OnTryProxyFailed handler the ladder ends after five direct requests, and OnFinish is
    // called once with code 2.
    EXPECT_EQ(server.Requests.size(), 5);
    EXPECT_EQ(outcome.events, 1);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.file, file);
    EXPECT_EQ(d->RetryCount, 4);
    EXPECT_EQ(d->ErrorCode, 0);
    EXPECT_EQ(d->ProxyMode, 1);
    const QStringList log = LogLines();
    // The null-handler line shows the session looked for a proxy offer and found none.
    EXPECT_TRUE(log.contains("Proxy Try Download Failed: " + file));
    EXPECT_TRUE(log.contains("FOnTryProxyFailed is null Try Download 4 Count Failed: " + file));
    const QString failure = "Finished, error: HTTP 404 Not Found; URL " + server.Url("/setup.exe") + "; proxy none (direct connection); file " + file;
    // The same failure line is logged for the first attempt (ReCount 0) and the last (ReCount 4).
    EXPECT_TRUE(log.contains(failure + " ReCount: 0")) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(failure + " ReCount: 4"));
    EXPECT_TRUE(log.contains("StatusCode = 404 Not Found"));
    // No fifth counted failure: without a proxy offer the ladder never reaches the proxy step.
    EXPECT_FALSE(log.contains("Try Download 5 Count Failed: " + file));
}

TEST_F(SessionTest, ConfiguredProxyThatFailsToo)
{
    server.Handler = [](const SeenRequest&) { return FaultReply{404, "Not Found", {}, {}}; };
    FaultServer proxy;
    // The offered proxy answers 502 to everything, so the proxy attempt fails too.
    proxy.Handler = [](const SeenRequest&) { return FaultReply{502, "Bad Gateway", {}, {}}; };
    int offers = 0;
    // Called once the direct attempts are used up: it switches the session to a manual proxy with
    // credentials and asks for one more attempt through it.
    d->OnTryProxyFailed = [&](TDownloader& sender) {
        ++offers;
        sender.ProxyMode = 2;
        sender.ProxyHost = "127.0.0.1";
        sender.ProxyPortText = QString::number(proxy.Port());
        sender.ProxyUser = "u";
        sender.ProxyPassword = "p";
        sender.RetryWithProxy();
    };
    ASSERT_TRUE(RunToOutcome());
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(server.Requests.size(), 5);
    // Exactly one request reaches the proxy, and it names the full URL as its target, as a request
    // to a proxy does.
    ASSERT_EQ(proxy.Requests.size(), 1);
    EXPECT_EQ(proxy.Requests[0].Target, server.Url("/setup.exe").toUtf8());
    EXPECT_EQ(outcome.code, 2);
    // The proxy attempt raises RetryCount to 5, and the log then holds the fifth counted failure.
    EXPECT_EQ(d->RetryCount, 5);
    EXPECT_TRUE(LogLines().contains("Try Download 5 Count Failed: " + file));
}

TEST_F(SessionTest, FailureAfterTenPercentSkipsSystemProxy)
{
    // First attempt: a tenth of every part, then silence; afterwards the server fails.
    bool broken = false;
    // `broken` flips once progress passes 100 bytes; from then on every request gets 500.
    server.Handler = [&](const SeenRequest& r) {
        if (broken)
            return FaultReply{500, "Internal Server Error", {}, {}};
        FaultReply reply = FaultServer::Resource(content, r);
        if (!r.Range.isEmpty())
            reply.StallAfter = 30;
        return reply;
    };
    // Only the total byte count is used; the three speed or ratio values are ignored.
    d->OnProgress = [&](std::int64_t total, double, double, double) {
        if (total >= 100)
            broken = true;
    };
    ASSERT_TRUE(RunToOutcome());
    EXPECT_EQ(outcome.code, 2);
    // ProxyMode stays 0: the system-proxy step is skipped when the failure comes after some data
    // has arrived.
    EXPECT_EQ(d->ProxyMode, 0);
    EXPECT_EQ(d->RetryCount, 3);
    const QStringList log = LogLines();
    EXPECT_TRUE(log.contains("Try Download 5 Count Failed: " + file));
    // The bytes of the first attempt are kept for the next run.
    EXPECT_EQ(TIniFile(file + ".dat").ReadInt64("GLOBAL", "DownloadedSize", 0), 120);
}

TEST_F(SessionTest, FourStallsEndWithCodeOne)
{
    struct Case {
        const char* name;
        bool silentProbe;
    };
    // Two servers: one whose ranged parts stall after 5 bytes, and one that answers no request at
    // all.
    for (const Case& c : {Case{"parts stall", false}, Case{"probe never answered", true}}) {
        SCOPED_TRACE(c.name);
        // Each case starts clean: outcome, log file and session are reset, so the counts below
        // belong to this case alone.
        outcome = {};
        QFile::remove(folders.LogPath());
        // Assigning a new session frees the previous case's one.
        d = NewSession();
        d->TimeOutMs = 300;
        d->TimerIntervalMs = 50;
        server.Handler = [&](const SeenRequest& r) {
            FaultReply reply = FaultServer::Resource(content, r);
            // With `silentProbe` every request, not only the probe, is recorded and never
            // answered.
            reply.Silent = c.silentProbe;
            if (!r.Range.isEmpty())
                reply.StallAfter = 5;
            return reply;
        };
        ASSERT_TRUE(RunToOutcome());
        // Waits 200 ms longer so a second OnFinish or a fifth stall would be seen.
        WaitFor([] { return false; }, 200);
        EXPECT_EQ(outcome.events, 1);
        EXPECT_EQ(outcome.code, 1);
        // Code 1 marks an end by stalls, unlike code 2 for failed requests.
        EXPECT_EQ(d->ErrorCode, 1);
        EXPECT_EQ(d->RetryCount, 3);
        const QStringList log = LogLines();
        EXPECT_TRUE(log.contains("Time out ReDownload 3 Count Failed!: " + file));
        // Exactly four stall lines: the first run plus three restarts, matching RetryCount 3.
        EXPECT_EQ(log.filter(QRegularExpression("^Time out!: CurrTick: ")).size(), 4);
    }
}

TEST_F(SessionTest, StartArgumentRules)
{
    struct Case {
        // `storedFile` and `storedUrl` are put on the session before Start; `file` and `url` are
        // Start's arguments.
        QString storedFile, storedUrl, file, url;
        const char* message; // nullptr: no exception
    };
    const QString f = folders.Path("a/x.exe");
    const QString u = "http://127.0.0.1:1/x";
    const Case cases[] = {
        {"", "", "", "", "Save File Name is Empty!"},
        {"", "", f, "", "URL is Empty!"},
        {"", "", "", u, "Save File Name is Empty!"},
        {"", "", "z", u, "Save File Name is Empty!"}, // one character keeps the empty value
        {f, "", "", "", "URL is Empty!"},
        {f, u, "", "", nullptr},
        {"", "", f, "file:///etc/shadow", "URL is not an http or https URL!"},
        {f, u, "", "ftp://127.0.0.1/x", "URL is not an http or https URL!"},
    };
    // Each case gets its own session; an exception other than EDownloaderError escapes the try and
    // fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.file + "|" + c.url).toStdString());
        TDownloader dl;
        // An empty argument to Start falls back to the stored value: the case with stored file and
        // URL and empty arguments starts without an exception.
        dl.FileName = c.storedFile;
        dl.URL = c.storedUrl;
        dl.TimeOutMs = 100;
        try {
            dl.Start(c.file, c.url);
            // Reaching this line means Start did not throw, which only the case with no message
            // allows.
            EXPECT_EQ(c.message, nullptr);
        } catch (const EDownloaderError& e) {
            // An exception where none was expected stops the case here.
            ASSERT_NE(c.message, nullptr);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Another scheme is refused at the session's entry: a log line naming the URL, and no folder,
// file or state file is made.
TEST_F(SessionTest, OtherSchemesAreRefusedBeforeAnythingIsCreated)
{
    const QString target = folders.Path("refused/shadow.exe");
    // The log file is shared by both URLs, so each is checked by its own text.
    for (const QString& url : {QStringLiteral("file:///etc/shadow"), QStringLiteral("data:text/plain,x")}) {
        TDownloader dl;
        bool finished = false;
        dl.OnFinish = [&](bool, int, const QString&) { finished = true; };
        EXPECT_THROW(dl.Start(target, url), EDownloaderError);
        // A refused start reports nothing through OnFinish; the exception is the only signal.
        EXPECT_FALSE(finished);
        // The refused URL is not stored on the session.
        EXPECT_TRUE(dl.URL.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folders.Path("refused"))) << url.toStdString();
        // Exactly one refusal line per URL, even though the log holds lines from the earlier URL.
        EXPECT_TRUE(LogLines().filter("Refused to fetch " + url + ": ").size() == 1) << url.toStdString();
    }
}

TEST_F(SessionTest, NewFileNameCreatesItsFolder)
{
    server.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    // Neither `deep` nor `er` exists beforehand; the session must create both.
    file = folders.Path("deep/er/setup.exe");
    ASSERT_TRUE(RunToOutcome());
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    EXPECT_TRUE(LogLines().contains("Finished: " + file));
}

TEST_F(SessionTest, FreshDownloadTruncatesResumeKeeps)
{
    server.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    // No state file: the old file is replaced from zero.
    TestFolders::WriteAll(file, QByteArray(5000, 'z'));
    ASSERT_TRUE(RunToOutcome());
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    // A fresh download splits into four ranged requests.
    EXPECT_EQ(server.CountRanged(), 4);

    // State file and file: a resume that keeps the bytes already there.
    d.reset(); // freeing the session records its finished state; replaced below
    QByteArray partial = content;
    // Bytes 300 to 999 are zeroed, so they match `content` at the end only if fetched again; bytes
    // 0 to 299 are kept from disk.
    partial.replace(300, 700, QByteArray(700, '\0'));
    TestFolders::WriteAll(file, partial);
    // State file with no GLOBAL section: part 0 holds 251 bytes (0..250, complete), part 1 holds
    // 49 of its bytes from 251, so it resumes at 300.
    TestFolders::WriteAll(file + ".dat", "[PART_0]\r\nDataCount=251\r\n[PART_1]\r\nDataCount=49\r\n");
    server.Requests.clear();
    outcome = {};
    d = NewSession();
    ASSERT_TRUE(RunToOutcome());
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    // Part 0 is not asked again; parts 2 and 3 start from scratch at 502 and 753. The last range
    // ends at 1000, which the server clamps to 999.
    EXPECT_EQ(RangesAsked(), (QList<QByteArray>{"bytes=300-501", "bytes=502-752", "bytes=753-1000"}));
}

TEST_F(SessionTest, StopSavesStateAndFreeingInsideOnFinishIsSafe)
{
    server.Handler = [this](const SeenRequest& r) {
        FaultReply reply = FaultServer::Resource(content, r);
        // Each ranged part sends 50 bytes and stalls, so four parts reach 200 bytes in total.
        if (!r.Range.isEmpty())
            reply.StallAfter = 50;
        return reply;
    };
    d->Start(file, server.Url("/setup.exe"));
    // Waits until the transfer exists and exactly 200 bytes are counted, so Stop comes while every
    // part is stalled.
    ASSERT_TRUE(WaitFor([this] { return d->Transfer() && d->Transfer()->TotalCount() == 200; }, 10000));
    d->Stop();
    EXPECT_TRUE(d->Stopped);
    // State saves run apart from the caller; the state file is read only after they have finished.
    ASSERT_TRUE(TMultipartHttpDownloader::WaitForStateSaves(10000));
    EXPECT_EQ(TIniFile(file + ".dat").ReadInt64("GLOBAL", "DownloadedSize", 0), 200);
    WaitFor([] { return false; }, 500); // a stall after Stop does nothing
    // After Stop the session reports nothing at all.
    EXPECT_EQ(outcome.events, 0);

    // The owner frees the session from inside OnFinish.
    server.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    // Made directly, not by NewSession, so its only OnFinish is the one below, which frees the
    // session.
    d = std::make_unique<TDownloader>();
    d->RetryPauseMs = 10;
    bool finished = false;
    d->OnFinish = [&](bool success, int, const QString&) {
        finished = success;
        // Freeing the session from inside its own OnFinish must not crash; the checks below run
        // after the callback returns.
        d.reset();
    };
    d->Start(file, server.Url("/setup.exe"));
    ASSERT_TRUE(WaitFor([&] { return finished; }, 10000));
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    TIniFile ini(file + ".dat");
    // The resumed run ends with a complete state file: full length known and all of it downloaded.
    EXPECT_EQ(ini.ReadInt64("GLOBAL", "ContentLength", 0), 1000);
    EXPECT_EQ(ini.ReadInt64("GLOBAL", "DownloadedSize", 0), 1000);
}

TEST_F(SessionTest, SystemProxyIsUsedInModeOne)
{
    FaultServer proxy;
    // The proxy serves the file itself, so a request that reaches it never reaches `server`.
    proxy.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    // Mode 1 reads the system proxy; on this platform that comes from http_proxy.
    folders.env.Set("http_proxy", "http://127.0.0.1:" + QString::number(proxy.Port()) + "/");
    d->ProxyMode = 1;
    ASSERT_TRUE(RunToOutcome());
    EXPECT_TRUE(outcome.success);
    // Host and port read from the environment are written back to the session.
    EXPECT_EQ(d->ProxyHost, "127.0.0.1");
    EXPECT_EQ(d->ProxyPortText, QString::number(proxy.Port()));
    EXPECT_EQ(server.Requests.size(), 0);
    // At least the size probe and one part went through the proxy, and none went direct.
    EXPECT_GE(proxy.Requests.size(), 2);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
}

TEST(SystemProxyTest, PicksTheHttpEntry)
{
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    };
    // A bare host:port applies to every protocol; a `Protocol=` entry is matched with the exact
    // case given, so a lowercase `http=` is not an entry and the text is split at its first colon
    // instead; no colon gives an empty host and port 0.
    const Case cases[] = {
        {"proxy.lan:8080", "proxy.lan", "8080"},
        {"Http=host1:81;Https=host2:82", "host1", "81"},
        {"Ftp=f:21;Http=host1:81", "host1", "81"},
        {"http=host1:81;Https=host2:82", "http=host1", "81;Https=host2:82"},
        {"", "", "0"},
        {"justahost", "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting both outputs at "x" shows that every case overwrites them, including the empty
        // ones.
        QString host = "x", port = "x";
        PickProxyForProtocol(c.text, "Http", host, port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

// The environment's proxy as Qt's own proxy support reads it, for the address being fetched.
struct EnvProxyCase {
    const char* http_proxy;
    const char* no_proxy;
    const char* url;
    const char* text; // ReadSystemProxyText
    const char* host; // GetSystemProxy
    const char* port;
};

class EnvProxyTest : public testing::TestWithParam<EnvProxyCase> {};

TEST_P(EnvProxyTest, HostAndPortForTheRequest)
{
    const EnvProxyCase& c = GetParam();
    // Every other proxy variable is cleared for the test's scope, so only http_proxy and no_proxy
    // decide the result.
    ScopedEnv env;
    for (const char* name : {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY"})
        env.Unset(name);
    env.Set("http_proxy", c.http_proxy);
    env.Set("no_proxy", c.no_proxy);
    EXPECT_EQ(ReadSystemProxyText(c.url), c.text);
    QString host = "x", port = "x";
    GetSystemProxy("Http", host, port, c.url);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, EnvProxyTest,
    testing::Values(EnvProxyCase{"http://user:pw@proxy.lan:3128/", "", "http://files.example/a", "proxy.lan:3128", "proxy.lan", "3128"},
                    EnvProxyCase{"proxy.lan:8080", "", "http://files.example/a", "proxy.lan:8080", "proxy.lan", "8080"},
                    EnvProxyCase{"http://proxy.lan", "", "http://files.example/a", "proxy.lan:80", "proxy.lan", "80"},
                    EnvProxyCase{"http://[::1]:3128", "", "http://files.example/a", "[::1]:3128", "[::1]", "3128"},
                    EnvProxyCase{"http://[::1]:3128", "files.example", "http://files.example/a", "", "", "0"},
                    EnvProxyCase{"http://proxy.lan:3128", ".example", "http://files.example/a", "", "", "0"},
                    EnvProxyCase{"http://proxy.lan:3128", "other.example", "http://files.example/a", "proxy.lan:3128", "proxy.lan", "3128"},
                    EnvProxyCase{"proxy.lan:8080", "files.example", "http://files.example/a", "", "", "0"},
                    EnvProxyCase{"socks5://[::1]:1080", "", "http://files.example/a", "[::1]:1080", "socks5://[::1]", "1080"},
                    EnvProxyCase{"", "", "http://files.example/a", "", "", "0"}));

// The system-proxy attempt through a proxy on the IPv6 loopback, and no_proxy keeping a request
// direct.
TEST_F(SessionTest, SystemProxyOnIpv6AndNoProxy)
{
    struct Case {
        const char* no_proxy;
        bool viaProxy;
    };
    // Without no_proxy the request goes through the IPv6 proxy; with no_proxy set to the server's
    // address it goes direct.
    for (const Case& c : {Case{"", true}, Case{"127.0.0.1", false}}) {
        SCOPED_TRACE(c.no_proxy);
        FaultServer proxy(QHostAddress::LocalHostIPv6);
        // A nonzero port shows the IPv6 listener could be opened.
        ASSERT_TRUE(proxy.Port() != 0);
        proxy.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
        server.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
        server.Requests.clear();
        folders.env.Set("http_proxy", "http://[::1]:" + QString::number(proxy.Port()));
        folders.env.Set("no_proxy", c.no_proxy);
        // File and state file are removed so each case downloads from scratch instead of finding
        // the last case's finished file.
        QFile::remove(file);
        QFile::remove(file + ".dat");
        outcome = {};
        d = NewSession();
        d->TimerIntervalMs = 50;
        d->RestartPauseMs = 20;
        d->ProxyMode = 1;
        ASSERT_TRUE(RunToOutcome());
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(TestFolders::ReadAll(file), content);
        // Exactly one of the two servers sees requests, depending on no_proxy.
        EXPECT_EQ(proxy.Requests.isEmpty(), !c.viaProxy);
        EXPECT_EQ(server.Requests.isEmpty(), c.viaProxy);
        if (c.viaProxy) {
            // A request through the proxy names the server's full IPv4 URL as its target.
            EXPECT_TRUE(proxy.Requests.front().Target.startsWith("http://127.0.0.1:"));
        }
    }
}

// Descriptors of this process open for writing on `path`.
int WritersOf(const QString& path)
{
    // Open descriptors show as symlinks in /proc/self/fd; their targets are compared with the
    // file's canonical path.
    const QString target = QFileInfo(path).canonicalFilePath();
    int writers = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() != target)
            continue;
        const QByteArray info = TestFolders::ReadAll(QStringLiteral("/proc/self/fdinfo/") + fd);
        const QRegularExpression flags(QStringLiteral("flags:\\s*([0-7]+)"));
        const auto m = flags.match(QString::fromLatin1(info));
        // The `flags` field in fdinfo is octal; any access mode other than O_RDONLY (write-only or
        // read-write) counts as a writer.
        if (m.hasMatch() && (m.captured(1).toUInt(nullptr, 8) & O_ACCMODE) != O_RDONLY)
            ++writers;
    }
    return writers;
}

// The owner hears of the end only when nothing holds the file open for writing, so it can start
// it at once: after a fresh download, and when an earlier run's finished file is found again.
TEST_F(SessionTest, NoWriterIsOpenWhenTheEndIsReported)
{
    server.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    // The second run finds the first run's finished file and state file and must also report with
    // no writer open.
    for (const char* run : {"fresh", "finished before"}) {
        SCOPED_TRACE(run);
        outcome = {};
        server.Requests.clear();
        int writersAtEnd = -1;
        d = std::make_unique<TDownloader>();
        d->SaveIntervalMs = 0; // a save on every tick
        d->OnFinish = [&](bool success, int code, const QString&) {
            // Counted inside the callback, that is, at the moment the owner hears of the end.
            writersAtEnd = WritersOf(file);
            ++outcome.events;
            outcome.success = success;
            outcome.code = code;
        };
        ASSERT_TRUE(RunToOutcome());
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(writersAtEnd, 0);
        EXPECT_EQ(TestFolders::ReadAll(file), content);
    }
    // The second run only asked for the size.
    EXPECT_EQ(server.Requests.size(), 1);
    EXPECT_EQ(server.Requests.front().Method, "HEAD");
}

// A file set aside after its outcome (renamed to .bak with its state file) gets no state file
// beside it again when the session is freed later.
TEST_F(SessionTest, FreeingAfterTheOutcomeRecreatesNoStateFile)
{
    server.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    // The callback moves the finished file and its state file aside, as an owner may do.
    d->OnFinish = [this](bool success, int code, const QString& name) {
        ++outcome.events;
        outcome.success = success;
        outcome.code = code;
        QFile::rename(name, name + ".bak");
        QFile::rename(name + ".dat", name + ".dat.bak");
    };
    ASSERT_TRUE(RunToOutcome());
    d.reset();
    // Freeing the session may start a state save on another thread; waiting for it shows that save
    // does not write a new .dat beside the moved file.
    ASSERT_TRUE(TMultipartHttpDownloader::WaitForStateSaves(10000));
    WaitFor([] { return false; }, 100);
    EXPECT_TRUE(QFileInfo::exists(file + ".bak"));
    EXPECT_TRUE(QFileInfo::exists(file + ".dat.bak"));
    EXPECT_FALSE(QFileInfo::exists(file + ".dat"));
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Freeing a running session (another product, cancel) hands its last flush and save to a
// thread: the state is complete, no descriptor stays open for writing, and a later session
// resumes from it.
TEST_F(SessionTest, FreeingARunningSessionSavesItsStateAndClosesTheFile)
{
    bool stall = true;
    server.Handler = [&](const SeenRequest& r) {
        FaultReply reply = FaultServer::Resource(content, r);
        // While `stall` holds, each ranged part sends 40 bytes and stalls: 4 × 40 = 160 bytes in
        // total.
        if (stall && !r.Range.isEmpty())
            reply.StallAfter = 40;
        return reply;
    };
    d->Start(file, server.Url("/setup.exe"));
    ASSERT_TRUE(WaitFor([this] { return d->Transfer() && d->Transfer()->TotalCount() == 160; }, 10000));
    // Freeing the session while its parts are open; the last flush and save happen on a thread
    // that WaitForStateSaves waits for.
    d.reset();
    ASSERT_TRUE(TMultipartHttpDownloader::WaitForStateSaves(10000));
    EXPECT_EQ(WritersOf(file), 0);
    const TIniFile state(file + ".dat");
    // Every byte received before the free is in the state file: 160 in total and 40 per part.
    EXPECT_EQ(state.ReadInt64("GLOBAL", "DownloadedSize", 0), 160);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state.ReadInt64(QStringLiteral("PART_%1").arg(i), "DataCount", 0), 40) << i;

    // Later requests get whole ranges, so the resumed run can finish.
    stall = false;
    server.Requests.clear();
    d = NewSession();
    ASSERT_TRUE(RunToOutcome());
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    // Each part resumes 40 bytes past its start (0, 251, 502, 753). The list is sorted bytewise,
    // so "bytes=291" comes before "bytes=40".
    EXPECT_EQ(RangesAsked(), (QList<QByteArray>{"bytes=291-501", "bytes=40-250", "bytes=542-752", "bytes=793-1000"}));
}

// Servers whose validator will not hold still. The transfer starts over once from byte 0 when
// the file changes under it, then takes the answers as they come without If-Range; a file that
// still changes (its length) makes each attempt fail, so the ladder ends. Either way the session
// ends soon, says so once, and tells the truth.
struct ChangingServerCase {
    const char* name;
    // The reply to the n-th request (counting from 0) for the resource of that answer.
    std::function<FaultReply(const SeenRequest&, int n, const QByteArray& content)> reply;
    bool success;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ChangingServerCase& c, std::ostream* os) { *os << c.name; }

// The answer a server gives when its current version has the validator `validator` and the
// bytes `body`: If-Range with another validator gets the whole file.
FaultReply Versioned(const SeenRequest& r, const QByteArray& body, const QByteArray& header, const QByteArray& validator)
{
    // A request whose If-Range names another validator loses its Range and gets the whole body; a
    // matching or missing If-Range keeps the Range.
    SeenRequest asked = r;
    if (!r.IfRange.isEmpty() && r.IfRange != validator)
        asked.Range.clear();
    FaultReply reply = FaultServer::Resource(body, asked);
    // Every answer, full or partial, carries the current validator.
    reply.Add(header, validator);
    return reply;
}

class ChangingServer : public SessionTest, public testing::WithParamInterface<ChangingServerCase> {};

TEST_P(ChangingServer, EndsSoonWithATruthfulOutcome)
{
    const ChangingServerCase& c = GetParam();
    // `n` counts every request, HEAD included, so each answer can carry a new validator.
    int n = 0;
    server.Handler = [&](const SeenRequest& r) { return c.reply(r, n++, content); };
    ASSERT_TRUE(RunToOutcome(30000));
    WaitFor([] { return false; }, 100); // nothing further may follow
    EXPECT_EQ(outcome.events, 1);
    EXPECT_EQ(outcome.success, c.success);
    EXPECT_EQ(outcome.code, c.success ? 0 : 2);
    if (c.success) {
        EXPECT_EQ(TestFolders::ReadAll(file), content);
    }
    // At most 35 requests: a session that keeps starting over fails here rather than running until
    // the test's timeout.
    EXPECT_LE(server.Requests.size(), 6 * 5 + 5);
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    // Both messages appear exactly once, however many answers change.
    EXPECT_EQ(log.count("starting over once from byte 0"), 1) << log.toStdString();
    EXPECT_EQ(log.count("The server's validator is not stable"), 1) << log.toStdString();
    // After the first start over no request carries If-Range.
    qsizetype firstWithout = -1;
    // Finds the first ranged GET without If-Range; every request from there on must lack it too.
    for (qsizetype i = 0; i < server.Requests.size(); ++i)
        if (server.Requests[i].Method == "GET" && !server.Requests[i].Range.isEmpty() && server.Requests[i].IfRange.isEmpty() && firstWithout < 0)
            firstWithout = i;
    ASSERT_GE(firstWithout, 0);
    for (qsizetype i = firstWithout; i < server.Requests.size(); ++i)
        EXPECT_TRUE(server.Requests[i].IfRange.isEmpty()) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ChangingServer,
    testing::Values(
        ChangingServerCase{"EtagOnEveryAnswer",
                           [](const SeenRequest& r, int n, const QByteArray& body) {
                               // A new ETag on every answer.
                               return Versioned(r, body, "ETag", "\"v" + QByteArray::number(n) + '"');
                           },
                           true},
        ChangingServerCase{"LastModifiedOnEveryAnswer",
                           [](const SeenRequest& r, int n, const QByteArray& body) {
                               // Last-Modified moves one second forward with each request.
                               const QDateTime when = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(n);
                               return Versioned(r, body, "Last-Modified", when.toString(Qt::RFC2822Date).toLatin1());
                           },
                           true},
        ChangingServerCase{"HeadDisagreesWithGet",
                           [](const SeenRequest& r, int, const QByteArray& body) {
                               // HEAD and GET each keep a fixed ETag, but the two differ.
                               return Versioned(r, body, "ETag", r.Method == "HEAD" ? "\"head\"" : "\"get\"");
                           },
                           true},
        ChangingServerCase{"LengthOnEveryAnswer",
                           [](const SeenRequest& r, int n, const QByteArray&) {
                               // Body and length change with each request (1000 + n bytes), so no
                               // attempt can complete and the expected result is failure.
                               return Versioned(r, Pattern(1000 + n, n), "ETag", "\"v" + QByteArray::number(n) + '"');
                           },
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener whose backlog is full answers no SYN: a connection to it is never established.
class BlackHole {
public:
    BlackHole()
    {
        // Bound to the IPv4 loopback on a port the system chooses, with a backlog of 0;
        // getsockname reads back the chosen port.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failed step returns with `m_port` still 0, which the test checks before use.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // One connection fills a backlog of 0; it is never accepted.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is published only once the filler's connection succeeded, that is, once the
        // backlog is taken.
        if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~BlackHole()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 Port() const { return m_port; }

private:
    // -1 means the socket was never opened, so the destructor skips it.
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// Behind a firewall that drops packets the direct connection is never established: each attempt
// ends at the connection bound and the ladder moves on to the proxy the owner offers, which works.
TEST_F(SessionTest, AConnectionNeverEstablishedMovesTheLadderToTheProxy)
{
    BlackHole hole;
    ASSERT_NE(hole.Port(), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(hole.Port());
    FaultServer proxy;
    proxy.Handler = [this](const SeenRequest& r) { return FaultServer::Resource(content, r); };
    // Each direct attempt ends at the 200 ms connection bound; the 10 s stall bound is too long to
    // end any of them first.
    d->ConnectTimeOutMs = 200;
    d->TimeOutMs = 10000; // the stall watchdog is not what ends these attempts
    int offers = 0;
    // Offered once, after the direct attempts: a manual proxy without credentials that serves the
    // file.
    d->OnTryProxyFailed = [&](TDownloader& sender) {
        ++offers;
        sender.ProxyMode = 2;
        sender.ProxyHost = "127.0.0.1";
        sender.ProxyPortText = QString::number(proxy.Port());
        sender.RetryWithProxy();
    };
    d->Start(file, url);
    ASSERT_TRUE(WaitFor([this] { return outcome.events > 0; }, 30000));
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    EXPECT_EQ(offers, 1);
    // Five direct failures are counted before the proxy attempt succeeds.
    EXPECT_EQ(d->RetryCount, 5);
    ASSERT_FALSE(proxy.Requests.isEmpty());
    // The proxy is asked for the original URL, whose port is the black hole's.
    EXPECT_EQ(proxy.Requests.front().Target, url.toUtf8());
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    const QString failure = QStringLiteral("Finished, error: no connection to 127.0.0.1:%1 within 200 ms; URL %2; proxy none (direct connection)")
                                .arg(hole.Port())
                                .arg(url);
    // Each of the five direct attempts logs the connection-bound failure once.
    EXPECT_EQ(log.count(failure), 5) << log.toStdString();
    // No stall timeout is logged, so the connection bound alone ended the attempts.
    EXPECT_FALSE(log.contains("Time out!")) << log.toStdString();
}

// A server that sends no length: the finished file is known from its state file on the next run
// and not fetched again.
TEST_F(SessionTest, AFinishedFileWithoutLengthIsNotFetchedAgain)
{
    server.Handler = [this](const SeenRequest& r) {
        // Passing false leaves out Accept-Ranges and ignores any Range, so every request gets the
        // whole file; with no Content-Length the body ends when the connection closes.
        FaultReply reply = FaultServer::Resource(content, r, false);
        reply.SendLength = false;
        return reply;
    };
    ASSERT_TRUE(RunToOutcome());
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    d.reset();
    const TIniFile state(file + ".dat");
    EXPECT_EQ(state.ReadInt64("GLOBAL", "ContentLength", 0), 1000);
    EXPECT_EQ(state.ReadInt64("GLOBAL", "DownloadedSize", 0), 1000);
    // Without ranges the whole file is one part, recorded with its full 1000 bytes.
    EXPECT_EQ(state.ReadInt64("PART_0", "DataCount", 0), 1000);

    server.Requests.clear();
    outcome = {};
    // A plain session with its own OnFinish, so no settings from NewSession affect the second run.
    d = std::make_unique<TDownloader>();
    d->OnFinish = [this](bool success, int code, const QString&) {
        ++outcome.events;
        outcome.success = success;
        outcome.code = code;
    };
    ASSERT_TRUE(RunToOutcome());
    EXPECT_TRUE(outcome.success);
    // The length comes from the state file, since the server never sent one.
    EXPECT_EQ(d->GetContentLength(), 1000);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    // Only a HEAD request, so the finished file is not fetched again.
    ASSERT_EQ(server.Requests.size(), 1);
    EXPECT_EQ(server.Requests.front().Method, "HEAD");
}

} // namespace
