// The NTLM messages against the published test values, and the tunnel check against scripted
// proxies for the answers squid does not give on demand (the NTLM handshake against squid itself
// is in ProxyTest.cpp).
#include "FaultServer.h"
#include "net/NtlmMessages.h"
#include "net/TunnelCheck.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// Widens ASCII text to UTF-16LE by following each byte with a zero. Text outside ASCII would not
// come out as UTF-16.
QByteArray U16(const char* text)
{
    QByteArray out;
    for (const char* p = text; *p; ++p) {
        out.append(*p);
        out.append('\0');
    }
    return out;
}

// Little-endian, low byte first: 0x0102 is appended as 02 01.
void PutU16(QByteArray& out, int v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// Little-endian over four bytes, the layout of every 32-bit NTLM field.
void PutU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// A type-2 message with the target name and the target information where the fields say.
QByteArray ChallengeMessage(const QByteArray& target, const QByteArray& info, quint32 flags, const QByteArray& serverChallenge,
                            quint32 targetOffsetShift = 0)
{
    // The fixed header is 48 bytes: signature (8), type (4), target buffer (length, length again,
    // offset: 8), flags (4), the server challenge (8, assumed 8 bytes long), 8 zero bytes, and the
    // info buffer (8). The target follows at 48, then the info. A nonzero targetOffsetShift moves
    // only the target's offset, so its stated end lies past the message.
    QByteArray m("NTLMSSP\0", 8);
    PutU32(m, 2);
    PutU16(m, int(target.size()));
    PutU16(m, int(target.size()));
    PutU32(m, 48 + targetOffsetShift);
    PutU32(m, flags);
    m.append(serverChallenge);
    m.append(QByteArray(8, '\0'));
    PutU16(m, int(info.size()));
    PutU16(m, int(info.size()));
    PutU32(m, quint32(48 + target.size()));
    return m + target + info;
}

// Plain NTLM with Unicode strings. Most cases add or replace flags on top of it.
constexpr quint32 Unicode = ntlm::NegotiateUnicode | ntlm::NegotiateNtlm;

// squid's ntlm_fake_auth challenge, as captured: its target-name offset is 0xaaaaaaae and the
// message ends inside the target-information field.
const QByteArray SquidFakeChallenge =
    QByteArray::fromBase64("TlRMTVNTUAACAAAACQAJAK6qqqoGgggAS+27oWUEcToAAAAAAAA6AFdPUktHUk9VUA==");

// targetName is checked only when decodes is true.
struct DecodeCase {
    const char* name;
    QByteArray message;
    bool decodes;
    const char* targetName;
};

// Lets gtest print a case by its name instead of its message bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class NtlmDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(NtlmDecodeTest, DecodesOnlyWhatLiesInsideTheMessage)
{
    const DecodeCase& c = GetParam();
    const std::optional<ntlm::Challenge> challenge = ntlm::DecodeChallenge(c.message);
    ASSERT_EQ(challenge.has_value(), c.decodes);
    if (challenge) {
        EXPECT_EQ(challenge->targetName, QString::fromUtf8(c.targetName));
    }
}

const QByteArray Server = QByteArray::fromHex("0123456789abcdef");
// "Domain" in UTF-16 is 12 bytes and the info is 4, so Good is 64 bytes: the target at 48..59 and
// the info at 60..63. Cutting one byte leaves the info's end past the message. Keeping 31 bytes
// ends inside the fixed header.
const QByteArray Good = ChallengeMessage(U16("Domain"), QByteArray::fromHex("0000 0000"), Unicode | ntlm::NegotiateTargetInfo, Server);

INSTANTIATE_TEST_SUITE_P(
    Messages, NtlmDecodeTest,
    testing::Values(DecodeCase{"unicode", Good, true, "Domain"},
                    DecodeCase{"oem", ChallengeMessage("WORKGROUP", {}, ntlm::NegotiateOem, Server), true, "WORKGROUP"},
                    DecodeCase{"squid_fake", SquidFakeChallenge, false, ""},
                    DecodeCase{"target_past_end", ChallengeMessage(U16("Domain"), {}, Unicode, Server, 1), false, ""},
                    DecodeCase{"info_cut_off", Good.left(Good.size() - 1), false, ""},
                    DecodeCase{"short", Good.left(31), false, ""},
                    DecodeCase{"not_a_challenge", ntlm::NegotiateMessage(), false, ""},
                    DecodeCase{"no_signature", QByteArray(64, 'N'), false, ""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The LMv2 answer depends only on the password, the names and the two challenges; these are the
// values of the protocol's published NTLMv2 example (user "User", domain "Domain", password
// "Password").
TEST(NtlmAuthenticateTest, AnswersThePublishedExample)
{
    const std::optional<ntlm::Challenge> challenge = ntlm::DecodeChallenge(Good);
    ASSERT_TRUE(challenge);
    // The client nonce. Fixing it makes the LMv2 answer repeatable.
    const QByteArray nonce = QByteArray::fromHex("aaaaaaaaaaaaaaaa");
    const QByteArray m = ntlm::AuthenticateMessage(*challenge, {"User", "Password", "COMPUTER"}, nonce, 0);
    ASSERT_GE(m.size(), 64);
    EXPECT_TRUE(m.startsWith(QByteArray("NTLMSSP\0\3\0\0\0", 12)));
    // Reads a security buffer: a 16-bit length at header and an offset at header + 4,
    // little-endian. Only the offset's low 16 bits are read, which is enough for a message this
    // small.
    const auto field = [](const QByteArray& message, int header) {
        const int length = quint8(message[header]) | (quint8(message[header + 1]) << 8);
        const int offset = quint8(message[header + 4]) | (quint8(message[header + 5]) << 8);
        return message.mid(offset, length);
    };
    // The LMv2 answer is a 16-byte keyed digest followed by the 8-byte nonce, which is why it ends
    // with the nonce's hex.
    EXPECT_EQ(field(m, 12).toHex(), QByteArray("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"));
    EXPECT_EQ(field(m, 28), U16("Domain"));
    EXPECT_EQ(field(m, 36), U16("User"));
    EXPECT_EQ(field(m, 44), U16("COMPUTER"));
    // A domain in the user name wins over the challenge's.
    const QByteArray other = ntlm::AuthenticateMessage(*challenge, {"CORP\\User", "Password", ""}, nonce, 0);
    EXPECT_EQ(field(other, 28), U16("CORP"));
    EXPECT_EQ(field(other, 36), U16("User"));
}

// ---- the check against scripted proxies -----------------------------------------------------

enum class Script { Open, BasicOnly, Ntlm, NtlmBadChallenge, NtlmNoChallenge, Silent, Gateway };

struct CheckCase {
    const char* name;
    Script script;
    const char* user;
    TTunnelCheck::Outcome outcome;
    // One request means the check stopped after the first answer. Two means it sent an NTLM
    // negotiate message and read the reply to it.
    int requests;       // CONNECTs the proxy saw
    const char* detail; // a part of what the check says
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class TunnelCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(TunnelCheckTest, TellsWhatTheProxyDid)
{
    const CheckCase& c = GetParam();
    FaultServer proxy;
    const QByteArray validChallenge = ChallengeMessage(U16("CORP"), {}, Unicode, Server);
    // Runs once per CONNECT the proxy receives. Open, Silent and Gateway answer the same way
    // whether or not credentials came. Every other script answers 407, with a Proxy-Authenticate
    // that depends on the script and on whether this request carried NTLM.
    proxy.Handler = [&](const SeenRequest& r) {
        FaultReply reply;
        const bool ntlm = r.ProxyAuthorization.startsWith("NTLM ");
        switch (c.script) {
        case Script::Open: return reply;
        case Script::Silent: reply.Silent = true; return reply;
        case Script::Gateway: reply.Status = 502; reply.Reason = "Bad Gateway"; return reply;
        default: break;
        }
        reply.Status = 407;
        reply.Reason = "Proxy Authentication Required";
        reply.Body = "denied";
        if (c.script == Script::BasicOnly) {
            reply.Add("Proxy-Authenticate", "Basic realm=\"gate\"");
        } else if (!ntlm) {
            reply.Add("Proxy-Authenticate", "NTLM");
            reply.Add("Proxy-Authenticate", "Basic realm=\"gate\"");
        } else if (c.script == Script::NtlmBadChallenge) {
            reply.Add("Proxy-Authenticate", "NTLM " + SquidFakeChallenge.toBase64());
        } else if (c.script == Script::NtlmNoChallenge) {
            reply.Add("Proxy-Authenticate", "NTLM");
        } else {
            reply.Add("Proxy-Authenticate", "NTLM " + validChallenge.toBase64());
        }
        return reply;
    };

    TTunnelCheck::Settings settings;
    settings.proxyHost = QStringLiteral("127.0.0.1");
    settings.proxyPort = proxy.Port();
    settings.targetHost = QStringLiteral("downloads.example");
    settings.targetPort = 8443;
    settings.user = QString::fromUtf8(c.user);
    settings.password = QStringLiteral("pw");
    // A short deadline lets the silent proxy's case end well within the 10-second wait below.
    settings.deadlineMs = 500;
    TTunnelCheck check(settings);
    std::optional<TTunnelCheck::Outcome> outcome;
    QString detail;
    check.OnDone = [&](TTunnelCheck::Outcome o, const QString& d) {
        outcome = o;
        detail = d;
    };
    check.Start();
    // Fails the test, instead of hanging, if OnDone is never called.
    ASSERT_TRUE(WaitFor([&] { return outcome.has_value(); }, 10000));
    EXPECT_EQ(*outcome, c.outcome) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QString::fromUtf8(c.detail))) << detail.toStdString();
    ASSERT_EQ(proxy.Requests.size(), c.requests);
    for (const SeenRequest& r : proxy.Requests) {
        EXPECT_EQ(r.Method, "CONNECT");
        EXPECT_EQ(r.Target, "downloads.example:8443");
    }
    // The second CONNECT must carry a type-1 message, the start of the handshake.
    if (c.requests > 1) {
        EXPECT_TRUE(proxy.Requests[1].ProxyAuthorization.startsWith("NTLM TlRMTVNTUAAB")); // a negotiate message
    }
}

using Outcome = TTunnelCheck::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Proxies, TunnelCheckTest,
    testing::Values(CheckCase{"open", Script::Open, "carol", Outcome::Open, 1, "without credentials"},
                    CheckCase{"basic_left_to_the_manager", Script::BasicOnly, "carol", Outcome::Undecided, 1, "asks for Basic"},
                    CheckCase{"ntlm_without_user", Script::Ntlm, "", Outcome::Refused, 1, "no user"},
                    // Every answer of this proxy closes the connection, so the handshake cannot end.
                    CheckCase{"ntlm_closing_connections", Script::Ntlm, "carol", Outcome::Refused, 2, "closes the connection"},
                    CheckCase{"ntlm_bad_challenge", Script::NtlmBadChallenge, "carol", Outcome::Refused, 2, "cannot be decoded"},
                    CheckCase{"ntlm_no_challenge", Script::NtlmNoChallenge, "carol", Outcome::Refused, 2, "no NTLM challenge"},
                    CheckCase{"silent", Script::Silent, "carol", Outcome::Undecided, 1, "no answer"},
                    CheckCase{"gateway_error", Script::Gateway, "carol", Outcome::Undecided, 1, "status 502"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

} // namespace
