/*
 * Reads Ed25519 keys from PEM text and signature files in raw or base64 form, and signs, verifies
 * and makes key pairs with libcrypto. Both key readers pass their result through OnlyEd25519,
 * which refuses keys of any other type with a reason. Each path that calls libcrypto ends by
 * clearing the thread's error queue, so a failure here leaves no queued errors for later calls.
 */
#include "trust/ListSignature.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

BioPtr ReadBio(QByteArrayView pem)
{
    // BIO_new_mem_buf takes an int length, hence the cap at INT_MAX. The read-only BIO refers to
    // the caller's bytes, which must outlive it.
    return BioPtr(BIO_new_mem_buf(pem.data(), int(std::min<qsizetype>(pem.size(), INT_MAX))));
}

EvpPkeyPtr OnlyEd25519(EvpPkeyPtr key, const char* what, QString& error)
{
    // Drops the errors a failed PEM read leaves behind, both when a key is found and when none is.
    ERR_clear_error();
    if (!key) {
        error = QStringLiteral("no PEM %1 key").arg(QLatin1String(what));
        return nullptr;
    }
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        error = QStringLiteral("the %1 key is not an Ed25519 key").arg(QLatin1String(what));
        return nullptr;
    }
    return key;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

namespace ListSignature {

EvpPkeyPtr ReadPublicKey(QByteArrayView pem, QString& error)
{
    const BioPtr bio = ReadBio(pem);
    return OnlyEd25519(EvpPkeyPtr(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr), "public", error);
}

EvpPkeyPtr ReadPrivateKey(QByteArrayView pem, QString& error)
{
    const BioPtr bio = ReadBio(pem);
    // An empty pass phrase: an encrypted key fails instead of asking on the terminal.
    static char empty[] = "";
    return OnlyEd25519(EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, empty) : nullptr), "private", error);
}

bool ReadSignatureFile(QByteArrayView bytes, QByteArray& signature, QString& error)
{
    signature.clear();
    if (bytes.size() > MaxSignatureFileSize) {
        error = QStringLiteral("the signature file is larger than %1 bytes").arg(MaxSignatureFileSize);
        return false;
    }
    // Exactly 64 bytes is taken as a raw signature. Base64 of 64 bytes is 88 characters, so base64
    // text is never mistaken for one.
    if (bytes.size() == SignatureSize) {
        signature = bytes.toByteArray();
        return true;
    }
    qsizetype end = bytes.size();
    // Only trailing white space is trimmed. Leading white space, or a line break inside the text,
    // fails the character check below.
    while (end > 0 && IsSpace(bytes[end - 1]))
        --end;
    const QByteArrayView text = bytes.first(end);
    for (const char c : text) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
            || c == '/' || c == '=';
        if (!base64) {
            error = QStringLiteral("the signature file is neither 64 bytes nor base64 text");
            return false;
        }
    }
    // With AbortOnBase64DecodingErrors, misplaced padding makes the result false instead of being
    // skipped.
    const auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != SignatureSize) {
        error = QStringLiteral("the signature file does not hold a 64-byte signature");
        return false;
    }
    signature = decoded.decoded;
    return true;
}

bool Verify(EVP_PKEY* key, QByteArrayView data, QByteArrayView signature)
{
    if (!key || signature.size() != SignatureSize)
        return false;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself: no digest is named, and the data goes in one call.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.data()), size_t(data.size()))
            == 1;
    ERR_clear_error();
    return ok;
}

QByteArray Sign(EVP_PKEY* key, QByteArrayView data)
{
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // EVP_DigestSign reads `length` as the buffer's capacity and writes back the signature's
    // length, which must come back as 64.
    size_t length = SignatureSize;
    QByteArray signature(SignatureSize, '\0');
    const bool ok = key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(data.data()), size_t(data.size()))
            == 1
        && length == size_t(SignatureSize);
    ERR_clear_error();
    return ok ? signature : QByteArray();
}

bool MakeKeyPair(QByteArray& privatePem, QByteArray& publicPem)
{
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    BioPtr privateBio(BIO_new(BIO_s_mem()));
    BioPtr publicBio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the private key is written unencrypted. ReadPrivateKey reads it back
    // with its empty pass phrase.
    const bool ok = key && privateBio && publicBio
        && PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1
        && PEM_write_bio_PUBKEY(publicBio.get(), key.get()) == 1;
    ERR_clear_error();
    if (!ok)
        return false;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    const auto take = [](BIO* bio) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        return QByteArray(data, qsizetype(length));
    };
    privatePem = take(privateBio.get());
    publicPem = take(publicBio.get());
    return true;
}

} // namespace ListSignature
