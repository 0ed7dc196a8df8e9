#pragma once
// The three NTLM messages a client exchanges with a proxy: the negotiate message it opens
// with, the server's challenge it must decode, and the authenticate message (NTLMv2) that
// proves it knows the password.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace ntlm {

constexpr std::uint32_t NegotiateUnicode = 0x00000001;
constexpr std::uint32_t NegotiateOem = 0x00000002;
constexpr std::uint32_t RequestTarget = 0x00000004;
constexpr std::uint32_t NegotiateNtlm = 0x00000200;
constexpr std::uint32_t NegotiateAlwaysSign = 0x00008000;
constexpr std::uint32_t NegotiateExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t NegotiateTargetInfo = 0x00800000;

// The first message: no domain, no workstation.
QByteArray NegotiateMessage();

struct Challenge {
    std::uint32_t flags = 0;
    QByteArray serverChallenge; // 8 bytes
    QString targetName;         // the domain the server names
    QByteArray targetInfo;      // the AV pairs, as sent
};

// The server's challenge, or nothing when the message is not one or one of its fields lies
// outside it: no answer can be computed then.
std::optional<Challenge> DecodeChallenge(const QByteArray& message);

struct Credentials {
    QString user;     // "DOMAIN\user" names the domain; otherwise the challenge's target name is used
    QString password;
    QString workstation;
};

// The NTLMv2 answer to `challenge`. `clientNonce` is 8 random bytes; `fileTime` the time in
// 100 ns units since 1601, used when the challenge carries no time stamp of its own.
QByteArray AuthenticateMessage(const Challenge& challenge, const Credentials& credentials, const QByteArray& clientNonce,
                               std::uint64_t fileTime);

// The time now in the unit AuthenticateMessage takes.
std::uint64_t FileTimeNow();

} // namespace ntlm
