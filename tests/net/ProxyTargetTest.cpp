/*
 * Checks how proxy settings text becomes a typed target. A parameter table feeds host and port
 * strings to TProxyTarget::FromSettings and compares the kind, host and port it yields. A second
 * test sets http_proxy, reads it back through GetSystemProxy and checks that a socks URL keeps its
 * scheme in the host text, so FromSettings still sees SOCKS5.
 */
#include "net/ProxyTarget.h"
#include "net/SystemProxy.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

using Kind = TProxyTarget::Kind;

struct TargetCase {
    const char* host;
    const char* port;
    Kind kind;
    const char* wantHost;
    const char* wantPort;
};

class ProxyTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(ProxyTargetTest, HostTextNamesKindHostAndPort)
{
    const TargetCase& c = GetParam();
    const TProxyTarget t = TProxyTarget::FromSettings(c.host, c.port);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.Host, c.wantHost);
    EXPECT_EQ(t.Port, c.wantPort);
}

// Per the table, a blank host gives None with empty fields, whatever the port. A port inside the
// host text counts only when the port field is empty ("proxy.corp:3128" with "8080" gives 8080).
// The scheme matches in any case, and brackets are stripped from an IPv6 address.
INSTANTIATE_TEST_SUITE_P(
    Settings, ProxyTargetTest,
    testing::Values(TargetCase{"", "3128", Kind::None, "", ""},
                    TargetCase{"  ", "", Kind::None, "", ""},
                    TargetCase{"proxy.corp", "3128", Kind::Http, "proxy.corp", "3128"},
                    TargetCase{" proxy.corp ", " 3128 ", Kind::Http, "proxy.corp", "3128"},
                    TargetCase{"http://proxy.corp", "8080", Kind::Http, "proxy.corp", "8080"},
                    TargetCase{"proxy.corp:3128", "", Kind::Http, "proxy.corp", "3128"},
                    TargetCase{"proxy.corp:3128", "8080", Kind::Http, "proxy.corp", "8080"},
                    TargetCase{"socks5://127.0.0.1", "1080", Kind::Socks5, "127.0.0.1", "1080"},
                    TargetCase{"SOCKS5://gate.corp:1081", "", Kind::Socks5, "gate.corp", "1081"},
                    TargetCase{"socks5h://gate.corp", "1080", Kind::Socks5, "gate.corp", "1080"},
                    TargetCase{"[::1]", "3128", Kind::Http, "::1", "3128"}));

TEST(SystemProxyTest, SocksProxyOfTheEnvironmentKeepsItsKind)
{
    struct Case {
        const char* value;
        const char* host;
        const char* port;
    };
    // User info, path and the "h" of socks5h are dropped, and a socks URL with no port gets 1080.
    const Case cases[] = {
        {"socks5://127.0.0.1:1080", "socks5://127.0.0.1", "1080"},
        {"socks5h://user:pw@gate.lan:9050/", "socks5://gate.lan", "9050"},
        {"socks5://gate.lan", "socks5://gate.lan", "1080"},
        {"http://proxy.lan:3128/", "proxy.lan", "3128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv env;
        env.Unset("HTTP_PROXY");
        env.Set("http_proxy", c.value);
        QString host, port;
        GetSystemProxy("Http", host, port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        const TProxyTarget t = TProxyTarget::FromSettings(host, port);
        EXPECT_EQ(t.kind, QString(c.value).startsWith("socks") ? Kind::Socks5 : Kind::Http);
    }
}

} // namespace
