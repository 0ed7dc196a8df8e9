#include "trust/CertificateTable.h"

#include "trust/ByteSource.h"
#include "trust/DerReader.h"
#include "trust/PeImage.h"

#include <QtEndian>
#include <algorithm>

namespace {

constexpr qint64 EntryHeaderSize = 8;
constexpr quint16 RevisionTwo = 0x0200;
constexpr quint16 TypePkcsSignedData = 0x0002;

} // namespace

bool CertificateTable::Fail(const QString& error)
{
    m_signedData.clear();
    m_error = error;
    return false;
}

// The table is covered by no digest, so whatever it holds besides the one signature could be
// anything at all. It must be exactly one entry, the signature's DER, and zero padding.
bool CertificateTable::Read(const ByteSource& source, const PeImage& image)
{
    m_signedData.clear();
    const qint64 size = image.CertificateTableSize();
    if (size < EntryHeaderSize || size > MaxSize)
        return Fail(QStringLiteral("certificate table size %1 out of range").arg(size));
    QByteArray table(qsizetype(size), Qt::Uninitialized);
    if (!source.ReadAt(image.CertificateTableOffset(), table.data(), size))
        return Fail(QStringLiteral("certificate table cannot be read"));

    const qint64 length = qFromLittleEndian<quint32>(table.constData());
    const quint16 revision = qFromLittleEndian<quint16>(table.constData() + 4);
    const quint16 type = qFromLittleEndian<quint16>(table.constData() + 6);
    if (length < EntryHeaderSize || length > size)
        return Fail(QStringLiteral("certificate entry has length %1 in a table of %2").arg(length).arg(size));
    if (revision != RevisionTwo || type != TypePkcsSignedData)
        return Fail(QStringLiteral("certificate entry is not a PKCS#7 signature (revision %1, type %2)")
                        .arg(revision, 0, 16)
                        .arg(type));

    // The signature is one DER element; its own length says where it ends.
    const QByteArrayView entry = QByteArrayView(table).sliced(EntryHeaderSize, length - EntryHeaderSize);
    DerReader reader(entry);
    DerReader::Element signature;
    if (!reader.Expect(DerReader::Sequence, signature))
        return Fail(QStringLiteral("certificate entry does not hold one DER sequence"));
    // Entries are aligned to 8 bytes: the table may end right after the signature or at the next
    // boundary, and the up to 7 bytes between are zero, inside the entry's length or not.
    const qint64 end = EntryHeaderSize + signature.whole.size();
    if (size != end && size != ((end + 7) & ~qint64(7)))
        return Fail(QStringLiteral("%1 bytes follow the signature in the certificate table").arg(size - end));
    const QByteArrayView padding = QByteArrayView(table).sliced(end);
    if (!std::all_of(padding.begin(), padding.end(), [](char c) { return c == 0; }))
        return Fail(QStringLiteral("the padding after the signature is not zero"));
    m_signedData = signature.whole.toByteArray();
    return true;
}
