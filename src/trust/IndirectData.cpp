/*
 * Parses the signed content of an Authenticode signature with one DerReader per nesting level: the
 * outer sequence, its data and digest-info sequences, then the subject type and the algorithm
 * identifier. Parse succeeds only when the subject type equals the PE image identifier,
 * AcceptedDigest allows the algorithm, and the stored digest has that algorithm's length. On
 * success it keeps the algorithm, a copy of the image digest and a view of the signed bytes. Fail
 * clears the algorithm, so Digest() is null after any failure.
 */
#include "trust/IndirectData.h"

#include "trust/DerReader.h"
#include "trust/DigestAlgorithm.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

namespace {

// 1.3.6.1.4.1.311.2.1.15, the subject kind of a PE image.
const char PeImageDataOid[] = "\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x0f";

} // namespace

bool IndirectData::Fail(const QString& error)
{
    m_error = error;
    m_md = nullptr;
    return false;
}

bool IndirectData::Parse(QByteArrayView der)
{
    DerReader top(der);
    DerReader::Element content;
    if (!top.Expect(DerReader::Sequence, content) || !top.AtEnd())
        return Fail(QStringLiteral("signed content is not one sequence"));

    DerReader fields(content.content);
    DerReader::Element data, digestInfo;
    if (!fields.Expect(DerReader::Sequence, data) || !fields.Expect(DerReader::Sequence, digestInfo))
        return Fail(QStringLiteral("signed content lacks its data or digest"));

    DerReader dataFields(data.content);
    DerReader::Element type;
    if (!dataFields.Expect(DerReader::ObjectId, type)
        || type.content != QByteArrayView(PeImageDataOid, sizeof PeImageDataOid - 1))
        return Fail(QStringLiteral("signed content is not about a PE image"));

    DerReader digestFields(digestInfo.content);
    DerReader::Element algorithm, digest;
    if (!digestFields.Expect(DerReader::Sequence, algorithm)
        || !digestFields.Expect(DerReader::OctetString, digest))
        return Fail(QStringLiteral("malformed image digest"));
    DerReader algorithmFields(algorithm.content);
    DerReader::Element oid;
    if (!algorithmFields.Expect(DerReader::ObjectId, oid))
        return Fail(QStringLiteral("malformed digest algorithm"));

    // d2i_ASN1_OBJECT needs the element with its tag and length, hence `whole` rather than
    // `content`.
    const auto* p = reinterpret_cast<const unsigned char*>(oid.whole.data());
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, long(oid.whole.size()));
    m_md = AcceptedDigest(object);
    ASN1_OBJECT_free(object);
    if (!m_md)
        return Fail(QStringLiteral("image digest algorithm not accepted"));
    // For example, SHA-256 requires an octet string of exactly 32 bytes.
    if (digest.content.size() != EVP_MD_get_size(m_md))
        return Fail(QStringLiteral("image digest has the wrong length"));
    m_imageDigest = digest.content.toByteArray();
    // A view into `der`, not a copy, so it is valid only while the caller's bytes are.
    m_signedBytes = content.content;
    return true;
}
