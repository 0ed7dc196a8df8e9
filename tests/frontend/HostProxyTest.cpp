// From the host's settings file to the request a real proxy sees: the settings are read the way
// the programs answer OnTryProxyFailed (mode 2, the four fields, RetryWithProxy), and the
// proxy's own log tells who went through it.
#include "frontend/HostSettings.h"
#include "net/Downloader.h"
#include "net/FaultServer.h"
#include "net/PeerProcess.h"
#include "support/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Which reader fills the downloader: V6 uses ReadProxySettings, V7 uses ReadV7ProxySettings.
enum class Program { V6, V7 };
// The proxy a case expects to be used; None means the download must go straight to the origin.
enum class Peer { None, SocksOpen, SocksUser, SquidBasic, SquidNtlm };

QString WithPort(const char* text, const QString& port)
{
    const QString t = QString::fromUtf8(text);
    return t.contains(QLatin1String("%1")) ? t.arg(port) : t;
}

// Writes host, port text, user and password straight into the downloader's fields and returns the
// reader's verdict, which the callers below ignore.
bool ReadSettings(Program p, TDownloader& d)
{
    return p == Program::V6 ? ReadProxySettings(d.ProxyHost, d.ProxyPortText, d.ProxyUser, d.ProxyPassword)
                            : ReadV7ProxySettings(d.ProxyHost, d.ProxyPortText, d.ProxyUser, d.ProxyPassword);
}

// The file sits under the TestFolders' own AppData, so each test writes a settings file of its
// own.
QString SettingsFile(const TestFolders& folders, Program p)
{
    // Written in another case than the programs ask for; the name is matched without regard to case.
    return folders.AppData() + (p == Program::V6 ? "/norvik/tidemark v6/main.ini" : "/NORVIK/Tidemark V7/MAIN.INI");
}

// ---- V7 settings without a peer -------------------------------------------------------------

struct V7Case {
    const char* text; // nullptr: no file
    // Value for the lowercase http_proxy; the test unsets HTTP_PROXY so only this one can count.
    const char* envProxy;
    // The expected return of ReadV7ProxySettings.
    bool result;
    QStringList fields; // host, port, user, password
};

class V7ProxySettingsTest : public testing::TestWithParam<V7Case> {};

TEST_P(V7ProxySettingsTest, ProxyMethodPicksTheFields)
{
    const V7Case& c = GetParam();
    TestFolders folders;
    folders.env.Unset("HTTP_PROXY");
    folders.env.Set("http_proxy", c.envProxy);
    if (c.text) {
        ASSERT_TRUE(TestFolders::WriteAll(SettingsFile(folders, Program::V7), c.text));
    }
    // Starting every field as "stale" shows that the reader overwrites all four, also when it
    // returns false.
    QString host = "stale", port = "stale", user = "stale", password = "stale";
    EXPECT_EQ(ReadV7ProxySettings(host, port, user, password), c.result);
    EXPECT_EQ(QStringList({host, port, user, password}), c.fields);
}


INSTANTIATE_TEST_SUITE_P(
    Settings, V7ProxySettingsTest,
    testing::Values(
        V7Case{nullptr, "proxy.lan:8080", false, {"", "", "", ""}},
        V7Case{"[Auto Update]\r\nHost=gate.corp\r\n", "", false, {"", "", "", ""}},
        V7Case{"[Auto Update]\r\nProxyMethod=0\r\nHost=gate.corp\r\n", "", false, {"", "", "", ""}},
        V7Case{"[Auto Update]\r\nProxyMethod=3\r\nHost=gate.corp\r\n", "", false, {"", "", "", ""}},
        V7Case{"[Auto Update]\r\nProxyMethod=two\r\nHost=gate.corp\r\n", "", false, {"", "", "", ""}},
        V7Case{"[auto update]\r\nproxymethod=2\r\nHost=gate.corp\r\nPort=3128\r\nUserName=dom\\bob\r\nPassword=p w\r\n", "", true,
               {"gate.corp", "3128", "dom\\bob", "p w"}},
        V7Case{"[Auto Update]\r\nProxyMethod=2\r\nHost=socks5://gate.corp\r\nPort=1080\r\n", "", true, {"socks5://gate.corp", "1080", "", ""}},
        V7Case{"[Auto Update]\r\nProxyMethod=1\r\nHost=gate.corp\r\nUserName=bob\r\n", "http://proxy.lan:8080/", true, {"proxy.lan", "8080", "", ""}},
        V7Case{"[Auto Update]\r\nProxyMethod=1\r\n", "socks5://127.0.0.1:1081", true, {"socks5://127.0.0.1", "1081", "", ""}},
        V7Case{"[Auto Update]\r\nProxyMethod=1\r\n", "", true, {"", "0", "", ""}}));

// ---- settings to proxy ------------------------------------------------------------------------

struct Peers {
    // Built once for the suite, so every case shares one origin and four proxies, each proxy with
    // its own credentials: none, hostuser/hostpw, alice/s3cret over Basic, carol/n7lm-pw over
    // NTLM.
    TestFolders folders;
    QString www = folders.Path("www");
    std::unique_ptr<NginxServer> origin;
    std::unique_ptr<DantedServer> socksOpen, socksUser;
    std::unique_ptr<SquidServer> basic, ntlm;
    Peers()
    {
        QDir().mkpath(www);
        origin = std::make_unique<NginxServer>(www);
        socksOpen = std::make_unique<DantedServer>();
        socksUser = std::make_unique<DantedServer>("hostuser", "hostpw");
        basic = std::make_unique<SquidServer>(SquidServer::Auth::Basic, "alice", "s3cret");
        ntlm = std::make_unique<SquidServer>(SquidServer::Auth::Ntlm, "carol", "n7lm-pw");
    }
    // Peer::None gives nullptr, which the test reads as a direct connection.
    const PeerProcess* Of(Peer p) const
    {
        switch (p) {
        case Peer::SocksOpen: return socksOpen.get();
        case Peer::SocksUser: return socksUser.get();
        case Peer::SquidBasic: return basic.get();
        case Peer::SquidNtlm: return ntlm.get();
        case Peer::None: break;
        }
        return nullptr;
    }
    // Peer::None gives an empty list, so it is only called for a case that has a proxy.
    QList<ProxyLogEntry> Entries(Peer p) const
    {
        switch (p) {
        case Peer::SocksOpen: return socksOpen->Entries();
        case Peer::SocksUser: return socksUser->Entries();
        case Peer::SquidBasic: return basic->Entries();
        case Peer::SquidNtlm: return ntlm->Entries();
        case Peer::None: break;
        }
        return {};
    }
};

struct HostCase {
    // Both the test's name and the file it fetches, "/<name>.bin", so each case can pick its own
    // requests out of a proxy's shared log.
    const char* name;
    Program program;
    Peer peer;
    const char* settings; // %1 is the proxy's port
    const char* envProxy; // %1 is the proxy's port
    // The code OnFinish must report: 0 for a complete download, 2 in these cases when the proxy
    // refuses.
    int code;
    // The user the proxy must log on every request it let through.
    const char* seenUser;
    // The method expected on those requests; a HEAD is still accepted where GET is expected.
    const char* method;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostProxyTest : public testing::TestWithParam<HostCase> {
protected:
    // The proxies start once for the suite.
    static void SetUpTestSuite() { peers = std::make_unique<Peers>(); }
    static void TearDownTestSuite() { peers.reset(); }
    static inline std::unique_ptr<Peers> peers;
};

TEST_P(HostProxyTest, SettingsReachTheProxy)
{
    const HostCase& c = GetParam();
    ASSERT_TRUE(peers->origin->Started());
    const PeerProcess* proxy = peers->Of(c.peer);
    // dante with a user of its own reads that user from files bound in a mount namespace.
    if (c.peer == Peer::SocksUser && !proxy->Started() && !MountNamespaceRefusal().isEmpty())
        GTEST_SKIP() << "dante with a user: " << MountNamespaceRefusal().toStdString();
    ASSERT_TRUE(!proxy || proxy->Started());
    // A case without a proxy still needs a value for its placeholders; the download must never use
    // it.
    const QString port = proxy ? QString::number(proxy->Port()) : QStringLiteral("9");

    TestFolders folders;
    folders.env.Unset("HTTP_PROXY");
    folders.env.Set("http_proxy", WithPort(c.envProxy, port));
    ASSERT_TRUE(TestFolders::WriteAll(SettingsFile(folders, c.program), WithPort(c.settings, port).toUtf8()));
    const QString path = QStringLiteral("/%1.bin").arg(c.name);
    const QByteArray content = Pattern(200000, 11);
    ASSERT_TRUE(TestFolders::WriteAll(peers->www + path, content));
    // The proxies keep their logs across cases, so the entries already there are counted and
    // skipped later.
    const qsizetype before = proxy ? peers->Entries(c.peer).size() : 0;

    int code = -1;
    {
        TDownloader d;
        // code stays -1 until the download finishes, which is what the wait below looks for.
        d.OnFinish = [&](bool, int finished, const QString&) { code = finished; };
        // As the programs answer OnTryProxyFailed; the answer of the settings is not consulted.
        d.ProxyMode = 2;
        ReadSettings(c.program, d);
        d.Start(folders.Path("dl" + path), peers->origin->Url(path));
        ASSERT_TRUE(WaitFor([&] { return code >= 0; }, 60000));
    }
    // A wrong code fails here, before the proxy's log is even looked at.
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
        EXPECT_EQ(TestFolders::ReadAll(folders.Path("dl" + path)), content);
    }
    if (!proxy) {
        // Without a proxy the origin itself must have served the file.
        EXPECT_GE(peers->origin->Requests(path), 1); // a direct connection
        return;
    }
    // Takes only entries written since this case began, keeping GET and HEAD for this case's path
    // and every other method, such as a SOCKS CONNECT, whose target names no path.
    auto mine = [&] {
        QList<ProxyLogEntry> entries;
        const QList<ProxyLogEntry> all = peers->Entries(c.peer);
        for (qsizetype i = before; i < all.size(); ++i)
            if ((all[i].method != QLatin1String("GET") && all[i].method != QLatin1String("HEAD")) || all[i].target.endsWith(path))
                entries.append(all[i]);
        return entries;
    };
    if (c.code == 0) {
        // The proxy may write its log after the client is done, so the test waits for a passed
        // entry rather than reading once.
        ASSERT_TRUE(WaitFor([&] {
            for (const ProxyLogEntry& e : mine())
                if (e.passed)
                    return true;
            return false;
        }, 20000)) << proxy->Log().toStdString();
        for (const ProxyLogEntry& e : mine()) {
            if (!e.passed)
                continue; // the client's first request on a connection carries no credentials
            EXPECT_EQ(e.user, QString::fromUtf8(c.seenUser));
            // The size probe goes through an HTTP proxy as HEAD, the parts as GET.
            if (e.method == QLatin1String("HEAD") && c.method == QByteArray("GET"))
                continue;
            EXPECT_EQ(e.method, QString::fromUtf8(c.method));
        }
    } else {
        // A plain half-second pause lets the proxy finish its log before a refusal is checked:
        // every entry refused and nothing at the origin.
        WaitFor([] { return false; }, 500);
        EXPECT_FALSE(mine().isEmpty());
        for (const ProxyLogEntry& e : mine())
            EXPECT_FALSE(e.passed);
        EXPECT_EQ(peers->origin->Requests(path), 0);
    }
}


INSTANTIATE_TEST_SUITE_P(
    Hosts, HostProxyTest,
    testing::Values(
        HostCase{"v6_socks5_user", Program::V6, Peer::SocksUser,
                 "[Auto Update]\r\nEnableProxy=1\r\nHost=socks5://127.0.0.1\r\nPort=%1\r\nUserName=hostuser\r\nPassword=hostpw\r\n", "", 0,
                 "hostuser", "CONNECT"},
        HostCase{"v6_socks5_open", Program::V6, Peer::SocksOpen,
                 "[Auto Update]\r\nEnableProxy=1\r\nHost=socks5://127.0.0.1:%1\r\n", "", 0, "", "CONNECT"},
        HostCase{"v6_http_basic", Program::V6, Peer::SquidBasic,
                 "[Auto Update]\r\nEnableProxy=1\r\nHost=127.0.0.1\r\nPort=%1\r\nUserName=alice\r\nPassword=s3cret\r\n", "", 0, "alice",
                 "GET"},
        HostCase{"v6_http_basic_wrong", Program::V6, Peer::SquidBasic,
                 "[Auto Update]\r\nEnableProxy=1\r\nHost=127.0.0.1\r\nPort=%1\r\nUserName=alice\r\nPassword=nope\r\n", "", 2, "", "GET"},
        // The user field may name the domain; NTLM hands it to the proxy as given.
        HostCase{"v6_http_ntlm", Program::V6, Peer::SquidNtlm,
                 "[Auto Update]\r\nEnableProxy=1\r\nHost=127.0.0.1\r\nPort=%1\r\nUserName=CORP\\carol\r\nPassword=n7lm-pw\r\n", "", 0,
                 "CORP\\carol", "GET"},
        // Disabled: the fields stay empty and the attempt is a direct connection.
        HostCase{"v6_disabled", Program::V6, Peer::None, "[Auto Update]\r\nEnableProxy=0\r\nHost=127.0.0.1\r\nPort=%1\r\n", "", 0, "", ""},
        HostCase{"v7_socks5_user", Program::V7, Peer::SocksUser,
                 "[Auto Update]\r\nProxyMethod=2\r\nHost=socks5://127.0.0.1\r\nPort=%1\r\nUserName=hostuser\r\nPassword=hostpw\r\n", "",
                 0, "hostuser", "CONNECT"},
        HostCase{"v7_http_basic", Program::V7, Peer::SquidBasic,
                 "[Auto Update]\r\nProxyMethod=2\r\nHost=http://127.0.0.1\r\nPort=%1\r\nUserName=alice\r\nPassword=s3cret\r\n", "", 0,
                 "alice", "GET"},
        HostCase{"v7_http_ntlm_wrong", Program::V7, Peer::SquidNtlm,
                 "[Auto Update]\r\nProxyMethod=2\r\nHost=127.0.0.1\r\nPort=%1\r\nUserName=carol\r\nPassword=wrong\r\n", "", 2, "",
                 "GET"},
        HostCase{"v7_system_socks5", Program::V7, Peer::SocksOpen, "[Auto Update]\r\nProxyMethod=1\r\n", "socks5://127.0.0.1:%1", 0, "",
                 "CONNECT"},
        // The system proxy comes without credentials: squid refuses.
        HostCase{"v7_system_http", Program::V7, Peer::SquidBasic, "[Auto Update]\r\nProxyMethod=1\r\nUserName=alice\r\nPassword=s3cret\r\n",
                 "http://127.0.0.1:%1/", 2, "", "GET"},
        HostCase{"v7_method_0", Program::V7, Peer::None, "[Auto Update]\r\nProxyMethod=0\r\nHost=127.0.0.1\r\nPort=%1\r\n", "", 0, "", ""}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// An owner that answers every OnTryProxyFailed from the settings, as the programs do, against a
// proxy that refuses the stored password: the ladder still ends, with code 2 after six attempts.
TEST(HostProxyLadderTest, RefusedCredentialsEndTheLadder)
{
    TestFolders folders;
    // With both proxy variables unset, the settings file is the only source of a proxy.
    folders.env.Unset("http_proxy");
    folders.env.Unset("HTTP_PROXY");
    QDir().mkpath(folders.Path("www"));
    ASSERT_TRUE(TestFolders::WriteAll(folders.Path("www/l.bin"), Pattern(1000, 2)));
    NginxServer origin(folders.Path("www"));
    SquidServer squid(SquidServer::Auth::Basic, "alice", "s3cret");
    ASSERT_TRUE(origin.Started() && squid.Started());
    // The stored password differs from the one squid was started with, so every attempt through
    // the proxy is refused.
    ASSERT_TRUE(TestFolders::WriteAll(SettingsFile(folders, Program::V6),
                                      QStringLiteral("[Auto Update]\r\nEnableProxy=1\r\nHost=127.0.0.1\r\nPort=%1\r\nUserName=alice\r\n"
                                                     "Password=nope\r\n").arg(squid.Port()).toUtf8()));
    TDownloader d;
    int code = -1, asked = 0;
    d.OnFinish = [&](bool, int finished, const QString&) { code = finished; };
    // Answers each failed proxy attempt the way the programs do: mode 2, the settings read again,
    // then a retry.
    d.OnTryProxyFailed = [&](TDownloader& sender) {
        ++asked;
        sender.ProxyMode = 2;
        ReadSettings(Program::V6, sender);
        sender.RetryWithProxy();
    };
    d.ProxyMode = 2;
    ReadSettings(Program::V6, d);
    const QString file = folders.Path("dl/l.bin");
    d.Start(file, origin.Url("/l.bin"));
    ASSERT_TRUE(WaitFor([&] { return code >= 0; }, 60000));
    EXPECT_EQ(code, 2);
    // The downloader asks its owner twice over the six attempts, and RetryCount ends at 5.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(d.RetryCount, 5);
    EXPECT_EQ(origin.Requests("/l.bin"), 0);
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    // Six "Finished, error: " lines mark the six attempts.
    EXPECT_EQ(log.count("Finished, error: "), 6) << log.toStdString();
    EXPECT_FALSE(log.contains("error #")) << log.toStdString();
    // The log names the proxy, its port and the user it went as.
    EXPECT_TRUE(log.contains("; proxy http 127.0.0.1:" + QString::number(squid.Port()) + " as alice")) << log.toStdString();
    EXPECT_EQ(log.count("Try Download 5 Count Failed: " + file), 1);
    // A pause lets squid finish its log before it is counted.
    WaitFor([] { return false; }, 500);
    // Six attempts leave between 6 and 12 entries: each one may send a first request without
    // credentials before the one that carries them.
    EXPECT_GE(squid.Entries().size(), 6);
    EXPECT_LE(squid.Entries().size(), 12) << squid.Log().toStdString();
}

} // namespace
