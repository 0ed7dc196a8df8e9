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

bool ToTime(const ASN1_TIME* time, std::time_t& out)
{
    struct tm parts = {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return false;
    out = timegm(&parts);
    return true;
}

QByteArrayView SignatureValue(const PKCS7_SIGNER_INFO* signer)
{
    return QByteArrayView(signer->enc_digest->data, signer->enc_digest->length);
}

} // namespace

TimestampCheck::Outcome TimestampCheck::Fail(const QString& error)
{
    m_error = error;
    return Outcome::Invalid;
}

TimestampCheck::Outcome TimestampCheck::Check(PKCS7* signedData, PKCS7_SIGNER_INFO* signer,
                                              X509_STORE* roots)
{
    if (!signer->unauth_attr || !signer->enc_digest)
        return Outcome::None;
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
    const unsigned char* p = value->value.sequence->data;
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
    if (!token || !PKCS7_type_is_signed(token.get()) || !token->d.sign || !token->d.sign->contents)
        return Fail(QStringLiteral("time-stamp token is not signed data"));
    const PKCS7* content = token->d.sign->contents;
    if (OBJ_obj2nid(content->type) != NID_id_smime_ct_TSTInfo || !content->d.other
        || content->d.other->type != V_ASN1_OCTET_STRING)
        return Fail(QStringLiteral("time-stamp token does not carry time-stamp info"));
    const ASN1_OCTET_STRING* info = content->d.other->value.octet_string;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(token.get());
    if (sk_PKCS7_SIGNER_INFO_num(signers) != 1)
        return Fail(QStringLiteral("time-stamp token needs exactly one signer"));

    SignerCheck signerCheck;
    X509* authority = signerCheck.Verify(token->d.sign->cert, sk_PKCS7_SIGNER_INFO_value(signers, 0),
                                         QByteArrayView(info->data, info->length), content->type);
    if (!authority)
        return Fail(QStringLiteral("time-stamp: ") + signerCheck.Error());

    const unsigned char* q = info->data;
    TstInfoPtr tst(d2i_TS_TST_INFO(nullptr, &q, info->length));
    if (!tst)
        return Fail(QStringLiteral("time-stamp info cannot be read"));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
    const X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    const ASN1_OCTET_STRING* imprinted = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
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

    ChainCheck chain;
    if (!chain.Verify(roots, authority, token->d.sign->cert, m_time, XKU_TIMESTAMP))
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
    X509* authority = signerCheck.Verify(signedData->d.sign->cert, counter.get(), SignatureValue(signer), nullptr);
    if (!authority)
        return Fail(QStringLiteral("counter-signature: ") + signerCheck.Error());
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    if (!signingTime || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME)
        || !ToTime(signingTime->value.utctime, m_time))
        return Fail(QStringLiteral("counter-signature has no readable signing time"));

    ChainCheck chain;
    if (!chain.Verify(roots, authority, signedData->d.sign->cert, m_time, XKU_TIMESTAMP))
        return Fail(QStringLiteral("counter-signer: ") + chain.Error());
    return Outcome::Valid;
}
