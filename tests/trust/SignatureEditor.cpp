/*
 * Builds altered copies of a signed PE image's signature for tests. The constructor reads the
 * certificate table's offset from the 32-bit field at PeSecurityEntryOffset and keeps the first
 * DER SEQUENCE inside that table as the signed data. WithTable rebuilds the image with a new table
 * placed at that same offset and writes the table's size into the next field, while Entry and
 * AlignTo8 help assemble such tables. The static editors take signed-data bytes and return changed
 * bytes: two add a time-stamp token or a counter-signature as an unsigned attribute of the first
 * signer through OpenSSL, and one rewrites DER by hand to splice an attribute certificate into an
 * existing token. These editors return an empty array on any failure.
 */
#include "SignatureEditor.h"

#include "PeWriter.h"
#include "trust/DerReader.h"
#include "trust/OpenSslPtr.h"

#include <QFile>
#include <QtEndian>
#include <openssl/objects.h>
#include <openssl/pem.h>

namespace {

// DER tag-length-value: a length below 0x80 takes one byte, otherwise 0x80 ORed with the count of
// big-endian length bytes, then those bytes; for example 300 content bytes under tag 0x30 give the
// header 30 82 01 2C.
QByteArray Tlv(quint8 tag, const QByteArray& content)
{
    QByteArray out(1, char(tag));
    const qsizetype n = content.size();
    if (n < 0x80) {
        out.append(char(n));
    } else {
        QByteArray length;
        // n is at least 0x80 here, so at least one length byte is produced and leading zero bytes
        // never appear.
        for (qsizetype v = n; v > 0; v >>= 8)
            length.prepend(char(v & 0xff));
        out.append(char(0x80 | length.size())).append(length);
    }
    return out + content;
}

// The full encoding of the OBJECT IDENTIFIER, tag and length included, from dotted text (the 1
// accepts numeric form only); owner frees OpenSSL's buffer once it has been copied.
QByteArray Oid(const char* text)
{
    std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>> object(OBJ_txt2obj(text, 1));
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_OBJECT(object.get(), &der);
    OpenSslBytesPtr owner(der);
    return QByteArray(reinterpret_cast<const char*>(der), length);
}

// A version 2 attribute certificate as authorities ship them beside their own certificates: who
// holds it, who issued it, its validity and one role attribute, signed with made-up bytes. Only
// its shape matters to a reader of the certificate set.
QByteArray AttributeCertificate()
{
    // A Name with one commonName in a UTF8String (tag 0x0c), nested as SEQUENCE, SET, SEQUENCE.
    const QByteArray name = Tlv(0x30, Tlv(0x31, Tlv(0x30, Oid("2.5.4.3") + Tlv(0x0c, "Test TSA Holder"))));
    // GeneralNames holding the name as directoryName, context tag [4].
    const QByteArray generalNames = Tlv(0x30, Tlv(0xa4, name));
    // The same identifier, with NULL parameters, is used inside the signed info and again after
    // it.
    const QByteArray algorithm = Tlv(0x30, Oid("1.2.840.113549.1.1.11") + Tlv(0x05, {}));
    // mid(2) drops the two-byte SEQUENCE header of generalNames so [1] implicitly retags its
    // content; this holds only while that content stays under 0x80 bytes and its length fits in
    // one byte.
    const QByteArray info = Tlv(0x30, Tlv(0x02, QByteArray(1, 1))                 // v2
                                          + Tlv(0x30, Tlv(0xa1, generalNames.mid(2)))  // holder: entityName
                                          + Tlv(0xa0, generalNames)                 // issuer: v2Form
                                          + algorithm
                                          + Tlv(0x02, QByteArray::fromHex("2a"))
                                          + Tlv(0x30, Tlv(0x18, "20190101000000Z") + Tlv(0x18, "20451231000000Z"))
                                          + Tlv(0x30, Tlv(0x30, Oid("2.5.4.72") + Tlv(0x31, Tlv(0x30, Tlv(0xa1, Tlv(0x86, "tsa")))))));
    // The BIT STRING starts with 0, meaning no unused bits, followed by 32 filler bytes.
    const QByteArray body = info + algorithm + Tlv(0x03, QByteArray(1, 0) + QByteArray(32, char(0x5a)));
    return Tlv(0xa2, body); // [2] IMPLICIT in the CertificateChoices of the set
}

// The token with the attribute certificate added to its certificate set.
QByteArray AddToCertificateSet(const QByteArray& token)
{
    // Descends ContentInfo, then its explicit [0], then SignedData, taking only the first element
    // at each level, then rebuilds all three wrappers so their lengths fit the longer content.
    DerReader top(token);
    DerReader::Element contentInfo, type, explicitContent, signedData;
    if (!top.Expect(DerReader::Sequence, contentInfo))
        return {};
    DerReader info(contentInfo.content);
    if (!info.Expect(DerReader::ObjectId, type) || !info.Expect(0xa0, explicitContent))
        return {};
    DerReader wrapped(explicitContent.content);
    if (!wrapped.Expect(DerReader::Sequence, signedData))
        return {};
    QByteArray fields;
    DerReader reader(signedData.content);
    DerReader::Element field;
    bool added = false;
    while (reader.Next(field)) {
        // Only the first [0] field, the certificate set, gets the new entry; any other field is
        // copied byte for byte.
        if (field.tag == 0xa0 && !added) {
            fields += Tlv(0xa0, field.content.toByteArray() + AttributeCertificate());
            added = true;
        } else {
            fields += field.whole.toByteArray();
        }
    }
    // A token without a certificate set is left alone rather than given a new one.
    if (!added)
        return {};
    return Tlv(0x30, type.whole.toByteArray() + Tlv(0xa0, Tlv(0x30, fields)));
}

// `der` with the element at [at, at + size) replaced by `replacement`, and the lengths of every
// element around it made to fit. The unsigned attributes are covered by no signature, so the
// signed parts keep their exact bytes.
QByteArray Replace(QByteArrayView der, qsizetype at, qsizetype size, const QByteArray& replacement)
{
    // Walks one level of elements while tracking each element's byte offset; it recurses into the
    // one constructed element that encloses the range, rebasing `at` to that element's content.
    QByteArray out;
    DerReader reader(der);
    DerReader::Element element;
    qsizetype offset = 0;
    while (reader.Next(element)) {
        // The header length is the whole size minus the content size; for example, a SEQUENCE at
        // offset 0 with a 4-byte header gives contentStart 4, so at 10 becomes 6 in the recursive
        // call.
        const qsizetype contentStart = offset + (element.whole.size() - element.content.size());
        const qsizetype end = offset + element.whole.size();
        // Replacement needs an exact match on both start and size; a range that matches no element
        // boundary leaves that element copied unchanged.
        if (offset == at && element.whole.size() == size)
            out += replacement;
        else if ((element.tag & 0x20) && at >= contentStart && at + size <= end)
            out += Tlv(element.tag, Replace(element.content, at - contentStart, size, replacement));
        else
            out += element.whole.toByteArray();
        offset = end;
    }
    return out;
}

} // namespace

// Any check that fails leaves m_signedData unset.
SignatureEditor::SignatureEditor(const QByteArray& image, bool pe32Plus) : m_image(image), m_pe32Plus(pe32Plus)
{
    const int entry = PeSecurityEntryOffset(pe32Plus);
    // Eight bytes must exist at the entry: the table offset, then the table size that WithTable
    // rewrites.
    if (image.size() < entry + 8)
        return;
    m_tableOffset = qFromLittleEndian<quint32>(image.constData() + entry);
    // The table begins with an 8-byte header whose first 32 bits are the header's own total
    // length.
    if (m_tableOffset + 8 > image.size())
        return;
    const qint64 length = qFromLittleEndian<quint32>(image.constData() + m_tableOffset);
    // The DER region is limited both by the declared length minus the header and by the bytes left
    // in the image; any padding after the first SEQUENCE is ignored.
    DerReader reader(QByteArrayView(image).sliced(m_tableOffset + 8, std::min<qint64>(length - 8, image.size() - m_tableOffset - 8)));
    DerReader::Element signature;
    if (reader.Expect(DerReader::Sequence, signature))
        m_signedData = signature.whole.toByteArray();
}

QByteArray SignatureEditor::WithTable(const QByteArray& table) const
{
    // Everything from the table offset on is dropped, so the new table ends the image.
    QByteArray out = m_image.left(m_tableOffset) + table;
    qToLittleEndian<quint32>(quint32(table.size()), out.data() + PeSecurityEntryOffset(m_pe32Plus) + 4);
    return out;
}

// An 8-byte header of total length, the fixed value 0x0200 and `type`, followed by the content and
// zero padding; the length counts header and padding, so 1000 content bytes with 4 bytes of
// padding record 1012.
QByteArray SignatureEditor::Entry(const QByteArray& content, quint16 type, int padding)
{
    QByteArray entry(8, '\0');
    qToLittleEndian<quint32>(quint32(8 + content.size() + padding), entry.data());
    qToLittleEndian<quint16>(0x0200, entry.data() + 4);
    qToLittleEndian<quint16>(type, entry.data() + 6);
    return entry + content + QByteArray(padding, '\0');
}

QByteArray SignatureEditor::AlignTo8(const QByteArray& bytes)
{
    // The outer % 8 keeps already-aligned input unchanged: 13 bytes gain 3 zeros, while 16 bytes
    // gain none.
    return bytes + QByteArray((8 - bytes.size() % 8) % 8, '\0');
}

// OpenSSL is used only to find the token; the edit itself is made on the original bytes, so every
// part outside the token keeps its exact encoding.
QByteArray SignatureEditor::WithAttributeCertificateInToken(const QByteArray& signedData)
{
    const auto* p = reinterpret_cast<const unsigned char*>(signedData.constData());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(signedData.size())));
    if (!p7)
        return {};
    // Only the first signer is examined; on an empty stack this is null and the check below
    // rejects it.
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>> tokenType(OBJ_txt2obj("1.3.6.1.4.1.311.3.3.1", 1));
    if (!signer || !signer->unauth_attr)
        return {};
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer->unauth_attr); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer->unauth_attr, i);
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), tokenType.get()) != 0 || !value
            || value->type != V_ASN1_SEQUENCE)
            continue;
        // For a SEQUENCE value the string holds the whole encoding, tag and length included, so
        // these bytes can be located verbatim in signedData.
        const QByteArray token(reinterpret_cast<const char*>(value->value.sequence->data), value->value.sequence->length);
        // indexOf takes the first occurrence of the token bytes.
        const qsizetype at = signedData.indexOf(token);
        const QByteArray edited = AddToCertificateSet(token);
        if (at < 0 || edited.isEmpty())
            return {};
        // Only the first matching attribute is edited; the return here ends the loop.
        return Replace(signedData, at, token.size(), edited);
    }
    return {};
}

namespace {

// The signing certificate and private key loaded for a time-stamp or counter-signing authority.
struct Authority {
    X509Ptr cert;
    std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>> key;
};

// Returns true only if both PEM files open and parse; on failure `out` may already hold one of the
// two.
bool LoadAuthority(const QString& certPem, const QString& keyPem, Authority& out)
{
    QFile certFile(certPem), keyFile(keyPem);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray certBytes = certFile.readAll(), keyBytes = keyFile.readAll();
    BioPtr certBio(BIO_new_mem_buf(certBytes.constData(), int(certBytes.size())));
    BioPtr keyBio(BIO_new_mem_buf(keyBytes.constData(), int(keyBytes.size())));
    out.cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    out.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    return out.cert && out.key;
}

// Serializes the whole structure; an encoding failure yields an empty array.
QByteArray Der(PKCS7* p7)
{
    unsigned char* out = nullptr;
    const int length = i2d_PKCS7(p7, &out);
    if (length <= 0)
        return {};
    OpenSslBytesPtr owner(out);
    return QByteArray(reinterpret_cast<const char*>(out), length);
}

// Adds `der` (a whole SEQUENCE encoding) as an unsigned attribute of `signer`.
bool AddUnsignedSequence(PKCS7_SIGNER_INFO* signer, int nid, const unsigned char* der, int length)
{
    ASN1_STRING* sequence = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    if (!sequence || ASN1_STRING_set(sequence, der, length) != 1
        || PKCS7_add_attribute(signer, nid, V_ASN1_SEQUENCE, sequence) != 1) {
        ASN1_STRING_free(sequence);
        return false;
    }
    return true;
}

} // namespace

// The time-stamp's message imprint is the SHA-256 of the first signer's signature value
// (enc_digest), with version 1, policy 1.2.3.4.1, serial 7 and the time `when` given in seconds.
QByteArray SignatureEditor::WithTimeStampToken(const QByteArray& signedData, const QString& certPem,
                                               const QString& keyPem, qint64 when)
{
    const auto* p = reinterpret_cast<const unsigned char*>(signedData.constData());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(signedData.size())));
    Authority authority;
    if (!p7 || !LoadAuthority(certPem, keyPem, authority))
        return {};
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    if (!signer || !signer->enc_digest)
        return {};

    TstInfoPtr info(TS_TST_INFO_new());
    std::unique_ptr<TS_MSG_IMPRINT, OpenSslDeleter<TS_MSG_IMPRINT_free>> imprint(TS_MSG_IMPRINT_new());
    std::unique_ptr<X509_ALGOR, OpenSslDeleter<X509_ALGOR_free>> algorithm(X509_ALGOR_new());
    std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>> policy(OBJ_txt2obj("1.2.3.4.1", 1));
    std::unique_ptr<ASN1_INTEGER, OpenSslDeleter<ASN1_INTEGER_free>> serial(ASN1_INTEGER_new());
    std::unique_ptr<ASN1_GENERALIZEDTIME, OpenSslDeleter<ASN1_GENERALIZEDTIME_free>> time(
        ASN1_GENERALIZEDTIME_set(nullptr, time_t(when)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!info || !imprint || !algorithm || !policy || !serial || !time
        || X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1
        || EVP_Digest(signer->enc_digest->data, size_t(signer->enc_digest->length), digest, &digestLength, EVP_sha256(), nullptr) != 1
        || TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1
        || TS_MSG_IMPRINT_set_msg(imprint.get(), digest, int(digestLength)) != 1
        || TS_TST_INFO_set_version(info.get(), 1) != 1 || TS_TST_INFO_set_policy_id(info.get(), policy.get()) != 1
        || TS_TST_INFO_set_msg_imprint(info.get(), imprint.get()) != 1 || ASN1_INTEGER_set(serial.get(), 7) != 1
        || TS_TST_INFO_set_serial(info.get(), serial.get()) != 1 || TS_TST_INFO_set_time(info.get(), time.get()) != 1)
        return {};
    unsigned char* infoDer = nullptr;
    const int infoLength = i2d_TS_TST_INFO(info.get(), &infoDer);
    if (infoLength <= 0)
        return {};
    OpenSslBytesPtr infoOwner(infoDer);

    // The DER TSTInfo becomes the encapsulated content that the CMS signature covers.
    BioPtr content(BIO_new_mem_buf(infoDer, infoLength));
    // CMS_PARTIAL defers signing so the content type can be set to TSTInfo before CMS_final
    // computes the signature.
    CmsPtr token(CMS_sign(authority.cert.get(), authority.key.get(), nullptr, nullptr,
                          CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP));
    if (!token || CMS_set1_eContentType(token.get(), OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) != 1
        || CMS_final(token.get(), content.get(), nullptr, CMS_BINARY) != 1)
        return {};
    unsigned char* tokenDer = nullptr;
    const int tokenLength = i2d_CMS_ContentInfo(token.get(), &tokenDer);
    if (tokenLength <= 0)
        return {};
    OpenSslBytesPtr tokenOwner(tokenDer);
    // Looked up once per process; when OpenSSL does not know the OID it is registered, so
    // PKCS7_add_attribute gets a valid nid.
    static const int tokenNid = [] {
        const char oid[] = "1.3.6.1.4.1.311.3.3.1";
        const int known = OBJ_txt2nid(oid);
        return known != NID_undef ? known : OBJ_create(oid, "norvikTimeStampToken", "time-stamp token");
    }();
    if (!AddUnsignedSequence(signer, tokenNid, tokenDer, tokenLength))
        return {};
    // The whole structure is re-encoded by OpenSSL rather than spliced, unlike
    // WithAttributeCertificateInToken.
    return Der(p7.get());
}

// Builds a SignerInfo for the authority using SHA-256, with signed signingTime, messageDigest and
// contentType attributes; the digest covers the first signer's signature value, and the result is
// attached to that signer as an unsigned countersignature.
QByteArray SignatureEditor::WithCounterSignature(const QByteArray& signedData, const QString& certPem,
                                                 const QString& keyPem, qint64 when)
{
    const auto* p = reinterpret_cast<const unsigned char*>(signedData.constData());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(signedData.size())));
    Authority authority;
    if (!p7 || !LoadAuthority(certPem, keyPem, authority))
        return {};
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    SignerInfoPtr counter(PKCS7_SIGNER_INFO_new());
    if (!signer || !signer->enc_digest || !counter
        || PKCS7_SIGNER_INFO_set(counter.get(), authority.cert.get(), authority.key.get(), EVP_sha256()) != 1)
        return {};

    ASN1_UTCTIME* time = ASN1_UTCTIME_set(nullptr, time_t(when));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    ASN1_OCTET_STRING* imprint = ASN1_OCTET_STRING_new();
    const bool built = time && imprint
        && EVP_Digest(signer->enc_digest->data, size_t(signer->enc_digest->length), digest, &digestLength, EVP_sha256(), nullptr) == 1
        && ASN1_OCTET_STRING_set(imprint, digest, int(digestLength)) == 1;
    // The attribute list owns what it is given only once the call succeeds.
    if (!built || PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_signingTime, V_ASN1_UTCTIME, time) != 1) {
        ASN1_UTCTIME_free(time);
        ASN1_OCTET_STRING_free(imprint);
        return {};
    }
    // Once the time attribute has succeeded the list owns `time`, so only `imprint` is freed here.
    if (PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, imprint) != 1) {
        ASN1_OCTET_STRING_free(imprint);
        return {};
    }
    // Authenticode authorities name the data type too, and osslsigncode insists on it.
    if (PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) != 1
        || PKCS7_SIGNER_INFO_sign(counter.get()) != 1)
        return {};

    unsigned char* encoded = nullptr;
    // A SignerInfo encodes as a SEQUENCE, so it fits AddUnsignedSequence.
    const int encodedLength = i2d_PKCS7_SIGNER_INFO(counter.get(), &encoded);
    if (encodedLength <= 0)
        return {};
    OpenSslBytesPtr owner(encoded);
    // The authority's certificate goes into the outer certificate set so the counter-signature can
    // be checked against it.
    if (!AddUnsignedSequence(signer, NID_pkcs9_countersignature, encoded, encodedLength)
        || PKCS7_add_certificate(p7.get(), authority.cert.get()) != 1)
        return {};
    return Der(p7.get());
}
