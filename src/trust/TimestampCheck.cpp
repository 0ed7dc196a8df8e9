/*
 * Checks the time-stamp on an Authenticode signer and records the moment it vouches for in m_time.
 * Check looks for an RFC 3161 token among the unsigned attributes first and falls back to a PKCS#9
 * counter-signature. Either path verifies the time-stamp's own signature, ties it to the outer
 * signer's signature value, and reads the claimed time. It then passes the authority's certificate
 * to CheckAuthority and to ChainCheck, which judges the chain at that time. Each failure goes
 * through Fail, which sets m_error and returns Invalid.
 */
#include "trust/TimestampCheck.h"

#include "trust/ChainCheck.h"
#include "trust/DigestAlgorithm.h"
#include "trust/OpenSslPtr.h"
#include "trust/SignerCheck.h"

#include <QByteArrayView>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace {

const char TokenAttributeOid[] = "1.3.6.1.4.1.311.3.3.1";

// Returns the first value of the first unsigned attribute of this type. A signer with no unsigned
// attributes makes sk_X509_ATTRIBUTE_num return -1, so the loop does not run and the result is
// null.
const ASN1_TYPE* FindUnsignedAttribute(PKCS7_SIGNER_INFO* signer, const ASN1_OBJECT* type)
{
    STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), type) == 0)
            return X509_ATTRIBUTE_get0_type(attribute, 0);
    }
    return nullptr;
}

// timegm reads the parts as UTC, so the result does not depend on the local time zone. On failure
// `out` is left untouched.
bool ToTime(const ASN1_TIME* time, std::time_t& out)
{
    struct tm parts = {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return false;
    out = timegm(&parts);
    return true;
}

// A time-stamp names the moment the signature existed; one later than now (beyond this much clock
// difference between the authority and this machine) is no evidence of anything.
constexpr std::time_t MaxClockSkewSeconds = 5 * 60;

// The authority's own certificate must be issued for time-stamping; one without any extended key
// usage would let any certificate under a trusted root back-date a signature.
bool NamesTimeStamping(X509* authority)
{
    // The flag test is needed because X509_get_extended_key_usage reports every usage bit for a
    // certificate that has no extended key usage extension at all.
    return (X509_get_extension_flags(authority) & EXFLAG_XKUSAGE)
        && (X509_get_extended_key_usage(authority) & XKU_TIMESTAMP);
}

QByteArrayView SignatureValue(const PKCS7_SIGNER_INFO* signer)
{
    // A view into the signer's own bytes, so it lives only as long as `signer`. Check refuses a
    // null enc_digest before any caller gets here.
    return QByteArrayView(signer->enc_digest->data, signer->enc_digest->length);
}

} // namespace

TimestampCheck::Outcome TimestampCheck::Fail(const QString& error)
{
    m_error = error;
    return Outcome::Invalid;
}

TimestampCheck::Outcome TimestampCheck::CheckAuthority(X509* authority)
{
    if (!NamesTimeStamping(authority))
        return Fail(QStringLiteral("time-stamp authority's certificate is not issued for time-stamping"));
    // Both callers set m_time before calling. For example, with m_now 1000, a time of 1300 passes
    // and 1301 fails.
    if (m_time > m_now + MaxClockSkewSeconds)
        return Fail(QStringLiteral("time-stamp lies in the future"));
    return Outcome::Valid;
}

TimestampCheck::Outcome TimestampCheck::Check(PKCS7* signedData, PKCS7_SIGNER_INFO* signer,
                                              X509_STORE* roots)
{
    // A signer without these carries no time-stamp, so the result is None, not Invalid.
    if (!signer->unauth_attr || !signer->enc_digest)
        return Outcome::None;
    m_now = std::time(nullptr);
    // The trailing 1 makes OBJ_txt2obj accept only the dotted form. The token is looked for first,
    // so a signer that carries both kinds is judged by its token alone.
    std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>> tokenType(OBJ_txt2obj(TokenAttributeOid, 1));
    if (const ASN1_TYPE* token = FindUnsignedAttribute(signer, tokenType.get()))
        return CheckToken(token, signer, roots);
    if (const ASN1_TYPE* counter = PKCS7_get_attribute(signer, NID_pkcs9_countersignature))
        return CheckCounterSignature(signedData, counter, signer, roots);
    return Outcome::None;
}

TimestampCheck::Outcome TimestampCheck::CheckToken(const ASN1_TYPE* value, PKCS7_SIGNER_INFO* signer,
                                                   X509_STORE* roots)
{
    if (!value || value->type != V_ASN1_SEQUENCE)
        return Fail(QStringLiteral("time-stamp token is not a sequence"));
    // Tokens are read as CMS: authorities put attribute certificates in their certificate set,
    // which the PKCS#7 decoder refuses outright.
    const unsigned char* p = value->value.sequence->data;
    // `p` advances as it parses, and the parse is bounded by the attribute's own length.
    CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, value->value.sequence->length));
    if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed)
        return Fail(QStringLiteral("time-stamp token is not signed data"));
    const ASN1_OBJECT* contentType = CMS_get0_eContentType(token.get());
    ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
    if (OBJ_obj2nid(contentType) != NID_id_smime_ct_TSTInfo || !content || !*content)
        return Fail(QStringLiteral("time-stamp token does not carry time-stamp info"));
    const ASN1_OCTET_STRING* info = *content;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(token.get());
    // With a single signer, the signer CMS_verify checks below is the same one whose algorithms
    // and certificate are read here.
    if (sk_CMS_SignerInfo_num(signers) != 1)
        return Fail(QStringLiteral("time-stamp token needs exactly one signer"));
    CMS_SignerInfo* tokenSigner = sk_CMS_SignerInfo_value(signers, 0);

    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(tokenSigner, nullptr, nullptr, &digestAlgorithm, nullptr);
    if (!digestAlgorithm || !AcceptedDigest(digestAlgorithm->algorithm))
        return Fail(QStringLiteral("time-stamp: signer's digest algorithm not accepted"));
    // The signed attributes carry the digest of the time-stamp info and must name its type.
    if (CMS_signed_get_attr_count(tokenSigner) <= 0)
        return Fail(QStringLiteral("time-stamp: signer has no signed attributes"));
    // A position of -3 asks for an attribute that occurs exactly once, so a duplicated
    // content-type attribute yields null and is refused.
    const auto* signedType = static_cast<const ASN1_OBJECT*>(CMS_signed_get0_data_by_OBJ(
        tokenSigner, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
    if (!signedType || OBJ_cmp(signedType, contentType) != 0)
        return Fail(QStringLiteral("time-stamp: signed content type does not match"));

    // Only the X.509 certificates of the set; attribute certificates take no part.
    const X509StackPtr certs(CMS_get1_certs(token.get()));
    if (!certs)
        return Fail(QStringLiteral("time-stamp token holds no certificates"));
    // The message digest and the signature over the signed attributes; the chain is judged below
    // at the time-stamp's own moment.
    if (CMS_verify(token.get(), certs.get(), nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return Fail(QStringLiteral("time-stamp: signature does not hold"));
    X509* authority = nullptr;
    // Read after CMS_verify, which matched the signer to one of `certs`. The certificate is owned
    // by the token.
    CMS_SignerInfo_get0_algs(tokenSigner, nullptr, &authority, nullptr, nullptr);
    if (!authority)
        return Fail(QStringLiteral("time-stamp: signer's certificate is missing"));

    const unsigned char* q = info->data;
    TstInfoPtr tst(d2i_TS_TST_INFO(nullptr, &q, info->length));
    if (!tst)
        return Fail(QStringLiteral("time-stamp info cannot be read"));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
    const X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    const ASN1_OCTET_STRING* imprinted = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
    // The imprint's own algorithm must also be accepted. The digest of the outer signature value
    // must then equal the imprint in length and in every byte.
    const EVP_MD* md = algorithm ? AcceptedDigest(algorithm->algorithm) : nullptr;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const QByteArrayView signature = SignatureValue(signer);
    if (!md || !imprinted
        || EVP_Digest(signature.data(), size_t(signature.size()), digest, &digestLength, md, nullptr) != 1
        || QByteArrayView(imprinted->data, imprinted->length) != QByteArrayView(digest, qsizetype(digestLength)))
        return Fail(QStringLiteral("time-stamp is not over this signature"));
    if (!ToTime(TS_TST_INFO_get_time(tst.get()), m_time))
        return Fail(QStringLiteral("time-stamp has no readable time"));
    // This runs only once m_time holds the token's time, which the future check needs.
    if (const Outcome refused = CheckAuthority(authority); refused != Outcome::Valid)
        return refused;

    ChainCheck chain;
    // The token's certificates serve as intermediates, and the authority must also carry the
    // time-stamping usage along the chain.
    if (!chain.Verify(roots, authority, certs.get(), m_time, XKU_TIMESTAMP))
        return Fail(QStringLiteral("time-stamp authority: ") + chain.Error());
    return Outcome::Valid;
}

TimestampCheck::Outcome TimestampCheck::CheckCounterSignature(PKCS7* signedData, const ASN1_TYPE* value,
                                                              PKCS7_SIGNER_INFO* signer, X509_STORE* roots)
{
    if (!value || value->type != V_ASN1_SEQUENCE)
        return Fail(QStringLiteral("counter-signature is not a sequence"));
    const unsigned char* p = value->value.sequence->data;
    SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
    if (!counter)
        return Fail(QStringLiteral("counter-signature cannot be read"));

    SignerCheck signerCheck;
    // The counter-signature's message digest must cover the outer signer's signature value. The
    // certificates come from the outer signed data, because a counter-signer carries none of its
    // own.
    X509* authority = signerCheck.Verify(signedData->d.sign->cert, counter.get(), SignatureValue(signer), nullptr);
    if (!authority)
        return Fail(QStringLiteral("counter-signature: ") + signerCheck.Error());
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    // Both time types are read through the same union pointer. ASN1_TIME_to_tm accepts either
    // form.
    if (!signingTime || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME)
        || !ToTime(signingTime->value.utctime, m_time))
        return Fail(QStringLiteral("counter-signature has no readable signing time"));
    if (const Outcome refused = CheckAuthority(authority); refused != Outcome::Valid)
        return refused;

    ChainCheck chain;
    // The chain is judged at the signing time just read, with the outer signature's certificates
    // as intermediates.
    if (!chain.Verify(roots, authority, signedData->d.sign->cert, m_time, XKU_TIMESTAMP))
        return Fail(QStringLiteral("counter-signer: ") + chain.Error());
    return Outcome::Valid;
}
