// libFuzzer target for the signature file of a product list and the check over the list. Input:
// one mode byte, two bytes of signature-file length (little-endian), the signature file, then the
// list. Mode 0 checks the file as it stands against a fixed key; mode 1 puts the key's real
// signature over the list in front of the file's bytes' place first, so the fuzzer works on
// near-valid signatures; mode 2 reads the signature file's bytes as a PEM public key.
// Properties: a signature file is either refused or gives 64 bytes; a signature holds only when
// it is the key's own (Ed25519 signs deterministically and the check refuses non-canonical ones).
#include "FuzzSupport.h"
#include "trust/ListSignature.h"

#include <cstddef>
#include <cstdint>
#include <openssl/evp.h>

namespace {

EVP_PKEY* FixedKey()
{
    static EVP_PKEY* key = [] {
        unsigned char seed[32];
        for (int i = 0; i < 32; ++i)
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int mode = data[0] % 3;
    const std::size_t fileSize = std::min<std::size_t>(data[1] | (std::size_t(data[2]) << 8), size - 3);
    const QByteArray file(reinterpret_cast<const char*>(data + 3), qsizetype(fileSize));
    const QByteArray list(reinterpret_cast<const char*>(data + 3 + fileSize), qsizetype(size - 3 - fileSize));

    if (mode == 2) {
        QString error;
        const EvpPkeyPtr key = ListSignature::ReadPublicKey(file, error);
        FUZZ_CHECK(!key == !error.isEmpty(), error);
        return 0;
    }
    const QByteArray own = ListSignature::Sign(FixedKey(), list);
    FUZZ_CHECK(own.size() == ListSignature::SignatureSize, QStringLiteral("no signature could be made"));
    QByteArray signatureFile = file;
    if (mode == 1 && !signatureFile.isEmpty())
        signatureFile = signatureFile.size() % 2 ? own.toBase64() + signatureFile.mid(1) : own + signatureFile.mid(1);

    QByteArray signature;
    QString error;
    const bool read = ListSignature::ReadSignatureFile(signatureFile, signature, error);
    FUZZ_CHECK(read ? signature.size() == ListSignature::SignatureSize && error.isEmpty() : signature.isEmpty() && !error.isEmpty(),
               error);
    if (!read)
        return 0;
    const bool holds = ListSignature::Verify(FixedKey(), list, signature);
    FUZZ_CHECK(holds == (signature == own), QStringLiteral("a signature held that is not the key's own"));
    return 0;
}
