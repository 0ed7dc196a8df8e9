#include "trust/CertificateTable.h"

#include "trust/ByteSource.h"
#include "trust/PeImage.h"

#include <QtEndian>

namespace {

constexpr qint64 EntryHeaderSize = 8;
constexpr quint16 RevisionTwo = 0x0200;
constexpr quint16 TypePkcsSignedData = 0x0002;

} // namespace

bool CertificateTable::Read(const ByteSource& source, const PeImage& image)
{
    m_signedData.clear();
    const qint64 size = image.CertificateTableSize();
    if (size < EntryHeaderSize || size > MaxSize) {
        m_error = QStringLiteral("certificate table size %1 out of range").arg(size);
        return false;
    }
    QByteArray table(qsizetype(size), Qt::Uninitialized);
    if (!source.ReadAt(image.CertificateTableOffset(), table.data(), size)) {
        m_error = QStringLiteral("certificate table cannot be read");
        return false;
    }
    qint64 pos = 0;
    // Entries start on 8-byte boundaries; the padding between them is not part of dwLength.
    while (pos + EntryHeaderSize <= size) {
        const char* entry = table.constData() + pos;
        const qint64 length = qFromLittleEndian<quint32>(entry);
        const quint16 revision = qFromLittleEndian<quint16>(entry + 4);
        const quint16 type = qFromLittleEndian<quint16>(entry + 6);
        if (length < EntryHeaderSize || length > size - pos) {
            m_error = QStringLiteral("certificate entry at %1 has length %2").arg(pos).arg(length);
            return false;
        }
        if (m_signedData.isEmpty() && revision == RevisionTwo && type == TypePkcsSignedData)
            m_signedData = table.mid(qsizetype(pos + EntryHeaderSize), qsizetype(length - EntryHeaderSize));
        pos += (length + 7) & ~qint64(7);
    }
    if (m_signedData.isEmpty()) {
        m_error = QStringLiteral("no PKCS#7 signature in the certificate table");
        return false;
    }
    return true;
}
