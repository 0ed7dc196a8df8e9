#include "SignatureEditor.h"

#include "PeWriter.h"
#include "trust/DerReader.h"
#include "trust/OpenSslPtr.h"

#include <QtEndian>
#include <openssl/objects.h>

namespace {

QByteArray Tlv(quint8 tag, const QByteArray& content)
{
    QByteArray out(1, char(tag));
    const qsizetype n = content.size();
    if (n < 0x80) {
        out.append(char(n));
    } else {
        QByteArray length;
        for (qsizetype v = n; v > 0; v >>= 8)
            length.prepend(char(v & 0xff));
        out.append(char(0x80 | length.size())).append(length);
    }
    return out + content;
}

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
    const QByteArray name = Tlv(0x30, Tlv(0x31, Tlv(0x30, Oid("2.5.4.3") + Tlv(0x0c, "Test TSA Holder"))));
    const QByteArray generalNames = Tlv(0x30, Tlv(0xa4, name));
    const QByteArray algorithm = Tlv(0x30, Oid("1.2.840.113549.1.1.11") + Tlv(0x05, {}));
    const QByteArray info = Tlv(0x30, Tlv(0x02, QByteArray(1, 1))                 // v2
                                          + Tlv(0x30, Tlv(0xa1, generalNames.mid(2)))  // holder: entityName
                                          + Tlv(0xa0, generalNames)                 // issuer: v2Form
                                          + algorithm
                                          + Tlv(0x02, QByteArray::fromHex("2a"))
                                          + Tlv(0x30, Tlv(0x18, "20190101000000Z") + Tlv(0x18, "20451231000000Z"))
                                          + Tlv(0x30, Tlv(0x30, Oid("2.5.4.72") + Tlv(0x31, Tlv(0x30, Tlv(0xa1, Tlv(0x86, "tsa")))))));
    const QByteArray body = info + algorithm + Tlv(0x03, QByteArray(1, 0) + QByteArray(32, char(0x5a)));
    return Tlv(0xa2, body); // [2] IMPLICIT in the CertificateChoices of the set
}

// The token with the attribute certificate added to its certificate set.
QByteArray AddToCertificateSet(const QByteArray& token)
{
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
        if (field.tag == 0xa0 && !added) {
            fields += Tlv(0xa0, field.content.toByteArray() + AttributeCertificate());
            added = true;
        } else {
            fields += field.whole.toByteArray();
        }
    }
    if (!added)
        return {};
    return Tlv(0x30, type.whole.toByteArray() + Tlv(0xa0, Tlv(0x30, fields)));
}

// `der` with the element at [at, at + size) replaced by `replacement`, and the lengths of every
// element around it made to fit. The unsigned attributes are covered by no signature, so the
// signed parts keep their exact bytes.
QByteArray Replace(QByteArrayView der, qsizetype at, qsizetype size, const QByteArray& replacement)
{
    QByteArray out;
    DerReader reader(der);
    DerReader::Element element;
    qsizetype offset = 0;
    while (reader.Next(element)) {
        const qsizetype contentStart = offset + (element.whole.size() - element.content.size());
        const qsizetype end = offset + element.whole.size();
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

SignatureEditor::SignatureEditor(const QByteArray& image, bool pe32Plus) : m_image(image), m_pe32Plus(pe32Plus)
{
    const int entry = PeSecurityEntryOffset(pe32Plus);
    if (image.size() < entry + 8)
        return;
    m_tableOffset = qFromLittleEndian<quint32>(image.constData() + entry);
    if (m_tableOffset + 8 > image.size())
        return;
    const qint64 length = qFromLittleEndian<quint32>(image.constData() + m_tableOffset);
    DerReader reader(QByteArrayView(image).sliced(m_tableOffset + 8, std::min<qint64>(length - 8, image.size() - m_tableOffset - 8)));
    DerReader::Element signature;
    if (reader.Expect(DerReader::Sequence, signature))
        m_signedData = signature.whole.toByteArray();
}

QByteArray SignatureEditor::WithTable(const QByteArray& table) const
{
    QByteArray out = m_image.left(m_tableOffset) + table;
    qToLittleEndian<quint32>(quint32(table.size()), out.data() + PeSecurityEntryOffset(m_pe32Plus) + 4);
    return out;
}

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
    return bytes + QByteArray((8 - bytes.size() % 8) % 8, '\0');
}

QByteArray SignatureEditor::WithAttributeCertificateInToken(const QByteArray& signedData)
{
    const auto* p = reinterpret_cast<const unsigned char*>(signedData.constData());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(signedData.size())));
    if (!p7)
        return {};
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
        const QByteArray token(reinterpret_cast<const char*>(value->value.sequence->data), value->value.sequence->length);
        const qsizetype at = signedData.indexOf(token);
        const QByteArray edited = AddToCertificateSet(token);
        if (at < 0 || edited.isEmpty())
            return {};
        return Replace(signedData, at, token.size(), edited);
    }
    return {};
}
