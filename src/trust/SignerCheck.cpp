/*
 * Checks one PKCS#7 signer over the given content. It returns the signer's certificate from
 * `certs` when the check holds, or null with a reason in Error(). The steps run in order: required
 * fields, an accepted digest algorithm, non-empty signed attributes, and the content-type
 * attribute when one is expected. Then the message-digest attribute is compared with a fresh
 * digest of `content`, the certificate is found by issuer and serial, and the signature over the
 * encoded attributes is checked. The returned certificate is not chain-checked here.
 */
#include "trust/SignerCheck.h"

#include "trust/DigestAlgorithm.h"
#include "trust/OpenSslPtr.h"

#include <openssl/evp.h>

X509* SignerCheck::Fail(const QString& error)
{
    m_error = error;
    return nullptr;
}

X509* SignerCheck::Verify(STACK_OF(X509) * certs, PKCS7_SIGNER_INFO* signer, QByteArrayView content,
                          const ASN1_OBJECT* contentType)
{
    if (!signer || !signer->digest_alg || !signer->issuer_and_serial || !signer->enc_digest)
        return Fail(QStringLiteral("incomplete signer"));
    const EVP_MD* md = AcceptedDigest(signer->digest_alg->algorithm);
    if (!md)
        return Fail(QStringLiteral("signer's digest algorithm not accepted"));
    STACK_OF(X509_ATTRIBUTE)* attributes = signer->auth_attr;
    if (!attributes || sk_X509_ATTRIBUTE_num(attributes) == 0)
        return Fail(QStringLiteral("signer has no signed attributes"));

    // A null `contentType` skips this check altogether.
    if (contentType) {
        const ASN1_TYPE* type = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
        if (!type || type->type != V_ASN1_OBJECT || OBJ_cmp(type->value.object, contentType) != 0)
            return Fail(QStringLiteral("signed content type does not match"));
    }
    const ASN1_OCTET_STRING* expected = PKCS7_digest_from_attributes(attributes);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!expected
        || EVP_Digest(content.data(), size_t(content.size()), digest, &digestLength, md, nullptr) != 1
        || QByteArrayView(expected->data, expected->length)
            != QByteArrayView(digest, qsizetype(digestLength)))
        return Fail(QStringLiteral("message digest does not match the signed content"));

    // The pointer is borrowed from `certs`, so it stays valid only while that stack lives.
    X509* certificate = X509_find_by_issuer_and_serial(certs, signer->issuer_and_serial->issuer,
                                                       signer->issuer_and_serial->serial);
    if (!certificate)
        return Fail(QStringLiteral("signer's certificate is missing"));
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key)
        return Fail(QStringLiteral("signer's public key cannot be read"));

    // The signature covers the attributes encoded as a SET, not as the [0] field they sit in.
    unsigned char* encoded = nullptr;
    const int encodedLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &encoded,
                                            ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (encodedLength <= 0)
        return Fail(QStringLiteral("signed attributes cannot be encoded"));
    // From here on, `owner` frees the encoding with OPENSSL_free on every path.
    OpenSslBytesPtr owner(encoded);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // The same digest `md` serves both the message-digest attribute and the signature over the
    // attributes.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1
        || EVP_DigestVerify(ctx.get(), signer->enc_digest->data, size_t(signer->enc_digest->length),
                            encoded, size_t(encodedLength))
            != 1)
        return Fail(QStringLiteral("signature over the signed attributes does not hold"));
    return certificate;
}
