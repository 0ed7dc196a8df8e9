// libFuzzer target for the NTLM challenge an HTTP proxy sends: the input is the decoded message.
// A challenge that decodes is answered; the answer's fields must all lie inside it, and a
// message whose fields reach outside itself must not decode.
#include "FuzzSupport.h"
#include "net/NtlmMessages.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

bool FieldInside(const QByteArray& m, int header)
{
    const std::uint32_t length = std::uint8_t(m[header]) | (std::uint8_t(m[header + 1]) << 8);
    const std::uint32_t offset = std::uint32_t(std::uint8_t(m[header + 4])) | (std::uint32_t(std::uint8_t(m[header + 5])) << 8)
                                 | (std::uint32_t(std::uint8_t(m[header + 6])) << 16) | (std::uint32_t(std::uint8_t(m[header + 7])) << 24);
    return length == 0 || std::uint64_t(offset) + length <= std::uint64_t(m.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<ntlm::Challenge> challenge = ntlm::DecodeChallenge(message);
    if (!challenge)
        return 0;
    FUZZ_CHECK(FieldInside(message, 12), QStringLiteral("target name"));
    FUZZ_CHECK(challenge->serverChallenge.size() == 8, QString());
    const QByteArray answer =
        ntlm::AuthenticateMessage(*challenge, {QStringLiteral("DOM\\user"), QStringLiteral("pw"), QStringLiteral("HOST")},
                                  QByteArray(8, '\x11'), 0);
    FUZZ_CHECK(answer.size() >= 64, QString());
    for (int header = 12; header <= 52; header += 8)
        FUZZ_CHECK(FieldInside(answer, header), QString::number(header));
    return 0;
}
