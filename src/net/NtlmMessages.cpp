/*
 * Builds and reads the three NTLM messages. NegotiateMessage opens the exchange, DecodeChallenge
 * reads the server's reply, and its result goes into AuthenticateMessage together with the
 * credentials, a client nonce and a time. Integers are written little-endian by the Put helpers,
 * and variable fields are reached through length/offset headers. The NTLMv2 answer is an HMAC-MD5
 * keyed from the MD4 hash of the password.
 */
#include "NtlmMessages.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>

namespace ntlm {
namespace {

// The explicit length keeps the trailing NUL; the plain char* constructor would stop before it and
// give 7 bytes.
const QByteArray Signature("NTLMSSP\0", 8);

// Low byte first: 0x1234 is appended as 0x34, then 0x12.
void PutU16(QByteArray& out, std::uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void PutU32(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

void PutU64(QByteArray& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// The caller must keep at+1 inside `in`; going through uint8_t stops a negative char from
// sign-extending into the high bits.
std::uint16_t GetU16(const QByteArray& in, qsizetype at)
{
    return std::uint16_t(std::uint8_t(in[at]) | (std::uint8_t(in[at + 1]) << 8));
}

std::uint32_t GetU32(const QByteArray& in, qsizetype at)
{
    return std::uint32_t(GetU16(in, at)) | (std::uint32_t(GetU16(in, at + 2)) << 16);
}

// A length/space/offset triple that points at a field of the message.
bool Field(const QByteArray& message, qsizetype header, QByteArray& out)
{
    // A field header is 8 bytes: length (2), allocated space (2, ignored here), offset (4).
    if (header + 8 > message.size())
        return false;
    const std::uint32_t length = GetU16(message, header);
    const std::uint32_t offset = GetU32(message, header + 4);
    // An empty field is accepted whatever its offset says.
    if (length == 0) {
        out.clear();
        return true;
    }
    // Compares length against size minus offset instead of adding them, so a huge offset cannot
    // wrap. Example: size 40, offset 36, length 8 gives 8 > 4, so it is rejected.
    if (offset > std::uint64_t(message.size()) || length > std::uint64_t(message.size()) - offset)
        return false;
    out = message.mid(qsizetype(offset), qsizetype(length));
    return true;
}

QByteArray Utf16Le(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text)
        PutU16(out, c.unicode());
    return out;
}

QString FromUtf16Le(const QByteArray& bytes)
{
    QString text;
    // Each 16-bit unit becomes one QChar; an odd trailing byte is dropped.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(GetU16(bytes, i)));
    return text;
}

QByteArray Encode(const QString& text, bool unicode)
{
    return unicode ? Utf16Le(text) : text.toLatin1();
}

QByteArray HmacMd5(const QByteArray& key, const QByteArray& data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Md5);
}

// The time stamp the server put into its target information, if any (AV pair 7).
std::optional<std::uint64_t> TimestampOf(const QByteArray& info)
{
    // Each AV pair is id (2), length (2), then the value. Id 0 ends the list, and a pair running
    // past the end stops the search.
    for (qsizetype at = 0; at + 4 <= info.size();) {
        const std::uint16_t id = GetU16(info, at);
        const std::uint16_t length = GetU16(info, at + 2);
        if (id == 0 || at + 4 + length > info.size())
            break;
        if (id == 7 && length == 8)
            return std::uint64_t(GetU32(info, at + 4)) | (std::uint64_t(GetU32(info, at + 8)) << 32);
        at += 4 + length;
    }
    return std::nullopt;
}

} // namespace

QByteArray NegotiateMessage()
{
    QByteArray out = Signature;
    PutU32(out, 1);
    PutU32(out, NegotiateUnicode | NegotiateOem | RequestTarget | NegotiateNtlm | NegotiateAlwaysSign
                    | NegotiateExtendedSessionSecurity);
    // Two empty 8-byte field headers, for domain and workstation.
    out.append(QByteArray(16, '\0')); // no domain, no workstation
    return out;
}

std::optional<Challenge> DecodeChallenge(const QByteArray& message)
{
    // 32 bytes cover the signature, the type, the target-name header (12..19), the flags (20) and
    // the 8-byte challenge (24..31).
    if (message.size() < 32 || !message.startsWith(Signature) || GetU32(message, 8) != 2)
        return std::nullopt;
    Challenge c;
    c.flags = GetU32(message, 20);
    c.serverChallenge = message.mid(24, 8);
    QByteArray target;
    if (!Field(message, 12, target))
        return std::nullopt;
    c.targetName = (c.flags & NegotiateUnicode) ? FromUtf16Le(target) : QString::fromLatin1(target);
    // Target info is read only when the flag is set and the header at 40 fits; otherwise it stays
    // empty.
    if ((c.flags & NegotiateTargetInfo) && message.size() >= 48 && !Field(message, 40, c.targetInfo))
        return std::nullopt;
    return c;
}

QByteArray AuthenticateMessage(const Challenge& challenge, const Credentials& credentials, const QByteArray& clientNonce,
                               std::uint64_t fileTime)
{
    QString domain = challenge.targetName;
    QString user = credentials.user;
    const qsizetype slash = user.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        domain = user.left(slash);
        user = user.mid(slash + 1);
    }

    const QByteArray ntHash = QCryptographicHash::hash(Utf16Le(credentials.password), QCryptographicHash::Md4);
    // Only the user is upper-cased; the domain goes in as given.
    const QByteArray v2Key = HmacMd5(ntHash, Utf16Le(user.toUpper() + domain));

    // Blob: version bytes 1,1, six reserved zeros, the 8-byte time, the nonce, 4 zeros, the target
    // info, 4 zeros.
    QByteArray blob;
    blob.append(char(1));
    blob.append(char(1));
    blob.append(QByteArray(6, '\0'));
    PutU64(blob, TimestampOf(challenge.targetInfo).value_or(fileTime));
    blob.append(clientNonce);
    blob.append(QByteArray(4, '\0'));
    blob.append(challenge.targetInfo);
    blob.append(QByteArray(4, '\0'));
    // Each response is the 16-byte HMAC followed by the data it covered beyond the server
    // challenge.
    const QByteArray ntResponse = HmacMd5(v2Key, challenge.serverChallenge + blob) + blob;
    const QByteArray lmResponse = HmacMd5(v2Key, challenge.serverChallenge + clientNonce) + clientNonce;

    const bool unicode = challenge.flags & NegotiateUnicode;
    const QByteArray fields[] = {lmResponse, ntResponse, Encode(domain, unicode), Encode(user, unicode),
                                 Encode(credentials.workstation, unicode), QByteArray()};
    // 8 signature + 4 type + six 8-byte headers + 4 flags = 64, so the payload starts right after
    // the flags.
    const std::uint32_t header = 64;
    QByteArray out = Signature;
    PutU32(out, 3);
    std::uint32_t offset = header;
    for (const QByteArray& f : fields) {
        // Sizes are cut to 16 bits.
        PutU16(out, std::uint16_t(f.size()));
        PutU16(out, std::uint16_t(f.size()));
        PutU32(out, offset);
        offset += std::uint32_t(f.size());
    }
    // The target-info flag is echoed only when the server set it.
    PutU32(out, (unicode ? NegotiateUnicode : NegotiateOem) | RequestTarget | NegotiateNtlm | NegotiateAlwaysSign
                    | NegotiateExtendedSessionSecurity | (challenge.flags & NegotiateTargetInfo));
    for (const QByteArray& f : fields)
        out.append(f);
    return out;
}

std::uint64_t FileTimeNow()
{
    // 100 ns steps between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t epochGap = 116444736000000000ULL;
    // Milliseconds times 10000 gives 100 ns steps, so 0 ms maps to epochGap itself.
    return epochGap + std::uint64_t(QDateTime::currentMSecsSinceEpoch()) * 10000ULL;
}

} // namespace ntlm
