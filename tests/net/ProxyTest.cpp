// The configured-proxy rung of a download session against real proxies: dante for SOCKS5 (open,
// and with username/password), squid for an HTTP proxy asking for NTLM or for Basic. Each case
// reads the proxy's own log to see who went through it and how.
#include "FaultServer.h"
#include "PeerProcess.h"
#include "net/Downloader.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QSslConfiguration>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

enum class Peer { SocksOpen, SocksUser, SquidNtlm, SquidNtlmFake, SquidBasic };

// The proxies and the origin servers live for the whole suite; squid takes a while to start.
struct Peers {
    TestFolders folders;
    QString www = folders.Path("www");
    std::unique_ptr<NginxServer> http, https;
    std::unique_ptr<DantedServer> socksOpen, socksUser;
    std::unique_ptr<SquidServer> ntlm, ntlmFake, basic;
    QSslConfiguration original = QSslConfiguration::defaultConfiguration();

    Peers()
    {
        QDir().mkpath(www);
        http = std::make_unique<NginxServer>(www);
        https = std::make_unique<NginxServer>(www, QString(), true);
        socksOpen = std::make_unique<DantedServer>();
        socksUser = std::make_unique<DantedServer>("socksuser", "sockspw");
        ntlm = std::make_unique<SquidServer>(SquidServer::Auth::Ntlm, "carol", "n7lm-pw");
        ntlmFake = std::make_unique<SquidServer>(SquidServer::Auth::NtlmFake);
        basic = std::make_unique<SquidServer>(SquidServer::Auth::Basic, "alice", "s3cret");
        QSslConfiguration conf = original;
        conf.addCaCertificates(https->CertPath());
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    ~Peers() { QSslConfiguration::setDefaultConfiguration(original); }

    const PeerProcess& Of(Peer p) const
    {
        switch (p) {
        case Peer::SocksOpen: return *socksOpen;
        case Peer::SocksUser: return *socksUser;
        case Peer::SquidNtlm: return *ntlm;
        case Peer::SquidNtlmFake: return *ntlmFake;
        case Peer::SquidBasic: return *basic;
        }
        return *basic;
    }
    QList<ProxyLogEntry> Entries(Peer p) const
    {
        switch (p) {
        case Peer::SocksOpen: return socksOpen->Entries();
        case Peer::SocksUser: return socksUser->Entries();
        case Peer::SquidNtlm: return ntlm->Entries();
        case Peer::SquidNtlmFake: return ntlmFake->Entries();
        case Peer::SquidBasic: return basic->Entries();
        }
        return {};
    }
};

struct ProxyCase {
    const char* name;
    Peer peer;
    const char* user;
    const char* password;
    bool https;
    int code;              // what the owner hears: 0 done, 2 the ladder gave up
    const char* seenUser;  // the user the proxy's log names for the passed requests
    const char* scheme;    // how the client authenticated, as the proxy's log shows it
    int maxRefused;        // requests the proxy may refuse over the four attempts of a failure
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ConfiguredProxyTest : public testing::TestWithParam<ProxyCase> {
protected:
    // The proxies start once for the suite.
    static void SetUpTestSuite() { peers = std::make_unique<Peers>(); }
    static void TearDownTestSuite() { peers.reset(); }
    static inline std::unique_ptr<Peers> peers;
};

TEST_P(ConfiguredProxyTest, DownloadsThroughTheProxyOrEndsAsTheLadderSays)
{
    const ProxyCase& c = GetParam();
    ASSERT_TRUE(peers->http->Started() && peers->https->Started());
    const PeerProcess& proxy = peers->Of(c.peer);
    // dante with a user of its own reads that user from files bound in a mount namespace.
    if (c.peer == Peer::SocksUser && !proxy.Started() && !MountNamespaceRefusal().isEmpty())
        GTEST_SKIP() << "dante with a user: " << MountNamespaceRefusal().toStdString();
    ASSERT_TRUE(proxy.Started()) << proxy.Log().toStdString();

    TestFolders folders;
    folders.env.Unset("http_proxy");
    folders.env.Unset("HTTP_PROXY");
    const QString path = QStringLiteral("/%1.bin").arg(c.name);
    const QByteArray content = Pattern(300000, int(qHash(QString(c.name)) % 200));
    ASSERT_TRUE(TestFolders::WriteAll(peers->www + path, content));
    const NginxServer& origin = c.https ? *peers->https : *peers->http;
    const QString file = folders.Path("dl" + path);
    const qsizetype before = peers->Entries(c.peer).size();

    int code = -1;
    int retries = -1;
    {
        TDownloader d;
        d.TimeOutMs = 10000;
        d.OnFinish = [&](bool, int finished, const QString&) { code = finished; };
        d.ProxyMode = 2;
        const bool socks = c.peer == Peer::SocksOpen || c.peer == Peer::SocksUser;
        d.ProxyHost = socks ? QStringLiteral("socks5://127.0.0.1") : QStringLiteral("127.0.0.1");
        d.ProxyPortText = QString::number(proxy.Port());
        d.ProxyUser = c.user;
        d.ProxyPassword = c.password;
        d.Start(file, origin.Url(path));
        ASSERT_TRUE(WaitFor([&] { return code >= 0; }, 120000));
        retries = d.RetryCount;
    }
    EXPECT_EQ(code, c.code);

    // A tunnel is only logged when it closes, which the freed transfer's connections now do.
    const QString method = c.https || c.peer == Peer::SocksOpen || c.peer == Peer::SocksUser ? QStringLiteral("CONNECT")
                                                                                                : QStringLiteral("GET");
    // Entries of this case: a proxied GET or HEAD names its URL; a tunnel only host and port, so those
    // are told apart by order (each case waits for its own tunnels to be logged).
    auto since = [&] {
        QList<ProxyLogEntry> mine;
        const QList<ProxyLogEntry> all = peers->Entries(c.peer);
        for (qsizetype i = before; i < all.size(); ++i)
            if ((all[i].method != QLatin1String("GET") && all[i].method != QLatin1String("HEAD")) || all[i].target.endsWith(path))
                mine.append(all[i]);
        return mine;
    };
    auto passedSince = [&] {
        QList<ProxyLogEntry> passed;
        for (const ProxyLogEntry& e : since())
            if (e.passed)
                passed.append(e);
        return passed;
    };
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    if (c.code == 0) {
        EXPECT_EQ(TestFolders::ReadAll(file), content);
        EXPECT_TRUE(WaitFor([&] { return !passedSince().isEmpty(); }, 20000)) << proxy.Log().toStdString();
        WaitFor([] { return false; }, 500); // the other connections' lines
        // NTLM authenticates a connection, not a request: later requests on it carry no header,
        // but the proxy still names the user.
        const bool perConnection = QLatin1String(c.scheme) == QLatin1String("NTLM");
        bool schemeSeen = false;
        for (const ProxyLogEntry& e : passedSince()) {
            // Through an HTTP proxy the size probe shows as HEAD, the parts as GET.
            if (method == QLatin1String("GET"))
                EXPECT_TRUE(e.method == method || e.method == QLatin1String("HEAD")) << e.method.toStdString();
            else
                EXPECT_EQ(e.method, method) << e.target.toStdString();
            EXPECT_EQ(e.user, QString::fromUtf8(c.seenUser));
            schemeSeen = schemeSeen || e.scheme == QString::fromUtf8(c.scheme);
            if (!perConnection || !e.scheme.isEmpty()) {
                EXPECT_EQ(e.scheme, QString::fromUtf8(c.scheme));
            }
            EXPECT_TRUE(e.target.contains(QString::number(origin.Port()))) << e.target.toStdString();
        }
        EXPECT_TRUE(schemeSeen);
        EXPECT_GE(origin.Requests(path), 1);
        EXPECT_TRUE(log.contains("Finished: " + file)) << log.toStdString();
    } else {
        // Refused by the proxy: nothing reached the origin, the plain retries ran out and the
        // session, with no owner to offer another proxy, gave up once.
        EXPECT_EQ(origin.Requests(path), 0);
        EXPECT_EQ(retries, 3);
        EXPECT_TRUE(passedSince().isEmpty());
        // The failure names the proxy it went through.
        const bool viaSocks = c.peer == Peer::SocksOpen || c.peer == Peer::SocksUser;
        EXPECT_TRUE(log.contains(QStringLiteral("; proxy ") + (viaSocks ? "socks5" : "http") + " 127.0.0.1:" + QString::number(proxy.Port())))
            << log.toStdString();
        EXPECT_TRUE(log.contains("Finished, error: ")) << log.toStdString();
        EXPECT_FALSE(log.contains("error #")) << log.toStdString();
        // A tunnel through an NTLM proxy is refused by the transfer's own handshake, not by a
        // manager starting it again and again.
        if (c.https && (c.peer == Peer::SquidNtlm || c.peer == Peer::SquidNtlmFake)) {
            EXPECT_EQ(log.count("Tunnel refused: "), 4) << log.toStdString();
        }
        EXPECT_EQ(log.count("FOnTryProxyFailed is null Try Download 4 Count Failed: " + file), 1) << log.toStdString();
        // One refusal per attempt: the client does not go on offering refused credentials.
        WaitFor([] { return false; }, 500);
        const qsizetype refused = since().size();
        RecordProperty("refusals", int(refused));
        EXPECT_GE(refused, 4) << proxy.Log().toStdString();
        EXPECT_LE(refused, c.maxRefused) << proxy.Log().toStdString();
    }
}

// Credentials: "" none.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ConfiguredProxyTest,
    testing::Values(
        ProxyCase{"socks_open", Peer::SocksOpen, "", "", false, 0, "", "", 0},
        ProxyCase{"socks_open_https", Peer::SocksOpen, "", "", true, 0, "", "", 0},
        ProxyCase{"socks_user", Peer::SocksUser, "socksuser", "sockspw", false, 0, "socksuser", "username", 0},
        ProxyCase{"socks_user_https", Peer::SocksUser, "socksuser", "sockspw", true, 0, "socksuser", "username", 0},
        ProxyCase{"socks_wrong_password", Peer::SocksUser, "socksuser", "wrong", false, 2, "", "", 8},
        ProxyCase{"socks_no_credentials", Peer::SocksUser, "", "", false, 2, "", "", 8},
        ProxyCase{"ntlm", Peer::SquidNtlm, "carol", "n7lm-pw", false, 0, "TESTDOMAIN\\carol", "NTLM", 0},
        ProxyCase{"ntlm_https", Peer::SquidNtlm, "carol", "n7lm-pw", true, 0, "TESTDOMAIN\\carol", "NTLM", 0},
        ProxyCase{"ntlm_wrong_password", Peer::SquidNtlm, "carol", "wrong", false, 2, "", "", 12},
        ProxyCase{"ntlm_wrong_password_https", Peer::SquidNtlm, "carol", "wrong", true, 2, "", "", 12},
        ProxyCase{"ntlm_no_credentials", Peer::SquidNtlm, "", "", false, 2, "", "", 8},
        // squid's own fake NTLM helper sends a challenge no client can decode; the handshake
        // ends as a refusal, over a tunnel as well.
        ProxyCase{"ntlm_bad_challenge", Peer::SquidNtlmFake, "carol", "any", false, 2, "", "", 12},
        ProxyCase{"ntlm_bad_challenge_https", Peer::SquidNtlmFake, "carol", "any", true, 2, "", "", 12},
        ProxyCase{"basic", Peer::SquidBasic, "alice", "s3cret", false, 0, "alice", "Basic", 0},
        ProxyCase{"basic_https", Peer::SquidBasic, "alice", "s3cret", true, 0, "alice", "Basic", 0},
        ProxyCase{"basic_wrong_password", Peer::SquidBasic, "alice", "wrong", false, 2, "", "", 8},
        // Through a tunnel the transfer first asks for the tunnel itself (one more refusal).
        ProxyCase{"basic_wrong_password_https", Peer::SquidBasic, "alice", "wrong", true, 2, "", "", 12},
        ProxyCase{"basic_no_credentials", Peer::SquidBasic, "", "", false, 2, "", "" , 8}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

} // namespace
