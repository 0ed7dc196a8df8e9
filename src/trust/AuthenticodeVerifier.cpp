/*
 * Verifies a PE image's embedded signature in stages, each returning a refusal with its reason at
 * the first failure: the image headers, the certificate table, the decoded PKCS#7 with no bytes
 * after it, the Authenticode content and its image digest, the single signer, an optional
 * time-stamp, and the chain with code-signing usage. Verify ties the digest comparison to the
 * image, while VerifySignature takes it as a callback, so a signature can be checked without an
 * image. The libcrypto error queue is cleared after each decode attempt.
 */
#include "trust/AuthenticodeVerifier.h"

#include "trust/ByteSource.h"
#include "trust/CertificateTable.h"
#include "trust/ChainCheck.h"
#include "trust/IndirectData.h"
#include "trust/OpenSslPtr.h"
#include "trust/PeImage.h"
#include "trust/SignerCheck.h"
#include "trust/TimestampCheck.h"

#include <QDateTime>
#include <QTimeZone>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace {

// 1.3.6.1.4.1.311.2.1.4, the content type of an Authenticode signature.
const char IndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";

TrustVerdict Refuse(const QString& reason)
{
    return TrustVerdict{false, reason};
}

TrustVerdict VerifySignedData(PKCS7* p7, const AuthenticodeVerifier::DigestMatch& matches, X509_STORE* roots)
{
    // Each pointer is checked here before the lines below dereference it.
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents)
        return Refuse(QStringLiteral("signature is not PKCS#7 signed data"));
    const PKCS7* content = p7->d.sign->contents;
    // The 1 makes OBJ_txt2obj accept only the numeric form; the deleter frees the object on every
    // return path.
    std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>> indirectType(OBJ_txt2obj(IndirectDataOid, 1));
    if (!indirectType || OBJ_cmp(content->type, indirectType.get()) != 0 || !content->d.other
        || content->d.other->type != V_ASN1_SEQUENCE)
        return Refuse(QStringLiteral("signed content is not Authenticode data"));

    // For a sequence the stored value is its whole encoding, tag and length included.
    const ASN1_STRING* encoded = content->d.other->value.sequence;
    IndirectData indirect;
    if (!indirect.Parse(QByteArrayView(encoded->data, encoded->length)))
        return Refuse(indirect.Error());
    // The callback is handed the algorithm the signature names together with the signed digest, so
    // the image is hashed with that algorithm before the comparison.
    if (!matches(indirect.Digest(), indirect.ImageDigest()))
        return Refuse(QStringLiteral("image digest does not match the signed one"));

    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    // No signer, or several, is refused rather than one of them picked.
    if (sk_PKCS7_SIGNER_INFO_num(signers) != 1)
        return Refuse(QStringLiteral("signature needs exactly one signer"));
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    SignerCheck signerCheck;
    // A null result means the signer check failed; the certificate it returns is the one whose
    // chain is judged below.
    X509* certificate = signerCheck.Verify(p7->d.sign->cert, signer, indirect.SignedBytes(), indirectType.get());
    if (!certificate)
        return Refuse(signerCheck.Error());

    // A time-stamp that does not hold vouches for nothing, so the chain is then judged now.
    TimestampCheck timestamp;
    std::time_t at = std::time(nullptr);
    bool stamped = false;
    QString timestampNote;
    switch (timestamp.Check(p7, signer, roots)) {
    case TimestampCheck::Outcome::Valid:
        at = timestamp.Time();
        stamped = true;
        break;
    case TimestampCheck::Outcome::Invalid:
        // An invalid time-stamp refuses nothing by itself; its reason is appended to the verdict
        // text, whether the chain then holds or not.
        timestampNote = QStringLiteral(" (time-stamp ignored: ") + timestamp.Error() + QLatin1Char(')');
        break;
    case TimestampCheck::Outcome::None:
        break;
    }
    ChainCheck chain;
    // XKU_CODE_SIGN asks the chain check for code-signing usage; a refusal also carries the note
    // of an ignored time-stamp.
    if (!chain.Verify(roots, certificate, p7->d.sign->cert, at, XKU_CODE_SIGN))
        return Refuse(chain.Error() + timestampNote);
    // A stamped moment is printed in UTC with a Z suffix; an unstamped one reads "now" plus any
    // time-stamp note.
    const QString when = stamped
        ? QStringLiteral("at the time-stamp ") + QDateTime::fromSecsSinceEpoch(at, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
        : QStringLiteral("now") + timestampNote;
    return TrustVerdict{true, QStringLiteral("signature holds, chain checked ") + when};
}

} // namespace

TrustVerdict AuthenticodeVerifier::Verify(const ByteSource& source) const
{
    PeImage image;
    if (!image.Parse(source))
        return Refuse(image.Error());
    // An image with no certificate table is refused as unsigned, before any signature is parsed.
    if (!image.HasCertificateTable())
        return Refuse(QStringLiteral("not signed"));
    CertificateTable table;
    if (!table.Read(source, image))
        return Refuse(table.Error());

    // The lambda holds image and source by reference; it is called only inside VerifySignature,
    // while both are still alive.
    return VerifySignature(table.SignedData(), [&](const EVP_MD* md, const QByteArray& digest) {
        return image.Digest(source, md) == digest;
    });
}

TrustVerdict AuthenticodeVerifier::VerifySignature(QByteArrayView signedData, const DigestMatch& matches) const
{
    const auto* begin = reinterpret_cast<const unsigned char*>(signedData.data());
    const unsigned char* p = begin;
    // d2i_PKCS7 moves p past the bytes it decoded, which is how the next check counts the consumed
    // length.
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(signedData.size())));
    // Bytes the decoder did not take would be signed by nobody.
    TrustVerdict verdict = !p7 ? Refuse(QStringLiteral("signature cannot be decoded"))
        : p - begin != signedData.size() ? Refuse(QStringLiteral("bytes follow the signature"))
                                         : VerifySignedData(p7.get(), matches, m_roots);
    // Failures leave libcrypto's error queue filled; it is per thread and must not leak.
    ERR_clear_error();
    return verdict;
}
