/*
 * Finds the fields of a PE image that an embedded signature leaves out of its digest, then
 * computes that digest. Parse follows the DOS header to the PE signature and file header, picks
 * the PE32 or PE32+ layout from the optional header's magic, and reads the security directory
 * entry. It records the checksum and entry offsets and where hashing stops: at the certificate
 * table, or at the end of the file when there is none. Digest uses those offsets, so it needs a
 * successful Parse first.
 */
#include "trust/PeImage.h"

#include "trust/ByteSource.h"
#include "trust/OpenSslPtr.h"

#include <QtEndian>
#include <openssl/evp.h>
#include <vector>

namespace {

constexpr qint64 DosHeaderSize = 64;
constexpr qint64 HeaderOffsetField = 0x3c;
constexpr qint64 SignatureSize = 4;
constexpr qint64 FileHeaderSize = 20;
constexpr qint64 OptionalHeaderSizeField = 16; // within the file header
constexpr quint16 MagicPe32 = 0x10b;
constexpr quint16 MagicPe32Plus = 0x20b;
constexpr qint64 ChecksumField = 64; // within the optional header, the same for both kinds
constexpr qint64 SecurityDirectoryIndex = 4;
constexpr qint64 DirectoryEntrySize = 8;

struct Layout {
    qint64 rvaCountField;
    qint64 directoriesStart;
};
// Offsets, within the optional header, of the data directory count and of the first directory; in
// the PE32+ layout both lie 16 bytes later.
constexpr Layout Pe32Layout{92, 96};
constexpr Layout Pe32PlusLayout{108, 112};

} // namespace

bool PeImage::Fail(const QString& error)
{
    m_error = error;
    return false;
}

bool PeImage::Parse(const ByteSource& source)
{
    const qint64 size = source.Size();
    char dos[DosHeaderSize];
    if (!source.ReadAt(0, dos, DosHeaderSize) || dos[0] != 'M' || dos[1] != 'Z')
        return Fail(QStringLiteral("no DOS header"));
    const qint64 ntOffset = qFromLittleEndian<quint32>(dos + HeaderOffsetField);

    // The PE signature, the 20-byte file header and the optional header's 2-byte magic, read in
    // one call.
    char head[SignatureSize + FileHeaderSize + 2];
    if (!source.ReadAt(ntOffset, head, sizeof head))
        return Fail(QStringLiteral("headers past the end of the file"));
    if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0)
        return Fail(QStringLiteral("no PE signature"));
    const qint64 optionalSize = qFromLittleEndian<quint16>(head + SignatureSize + OptionalHeaderSizeField);
    const qint64 optional = ntOffset + SignatureSize + FileHeaderSize;
    const quint16 magic = qFromLittleEndian<quint16>(head + SignatureSize + FileHeaderSize);
    if (magic != MagicPe32 && magic != MagicPe32Plus)
        return Fail(QStringLiteral("unknown optional header kind"));
    m_pe32Plus = magic == MagicPe32Plus;
    const Layout layout = m_pe32Plus ? Pe32PlusLayout : Pe32Layout;

    // Entries are 8 bytes and the security entry is the fifth, so it starts 32 bytes after the
    // first: at 128 in a PE32 optional header, at 144 in a PE32+ one.
    const qint64 securityField = layout.directoriesStart + SecurityDirectoryIndex * DirectoryEntrySize;
    if (optionalSize < securityField + DirectoryEntrySize)
        return Fail(QStringLiteral("optional header too short for a security directory"));
    char rvaCount[4];
    if (!source.ReadAt(optional + layout.rvaCountField, rvaCount, 4))
        return Fail(QStringLiteral("optional header past the end of the file"));
    if (qFromLittleEndian<quint32>(rvaCount) <= SecurityDirectoryIndex)
        return Fail(QStringLiteral("no security directory"));
    char entry[DirectoryEntrySize];
    if (!source.ReadAt(optional + securityField, entry, DirectoryEntrySize))
        return Fail(QStringLiteral("optional header past the end of the file"));

    m_checksumOffset = optional + ChecksumField;
    m_securityEntryOffset = optional + securityField;
    // The security directory holds a file offset, not a virtual address.
    const qint64 tableOffset = qFromLittleEndian<quint32>(entry);
    const qint64 tableSize = qFromLittleEndian<quint32>(entry + 4);
    // Either half being zero counts as no table, and the digest then runs to the end of the file.
    if (tableOffset == 0 || tableSize == 0) {
        m_certTableOffset = m_certTableSize = 0;
        m_hashedEnd = size;
        return true;
    }
    // A table starting past the security entry keeps the three hashed ranges in order and keeps
    // every header byte in the digest.
    if (tableOffset < m_securityEntryOffset + DirectoryEntrySize)
        return Fail(QStringLiteral("certificate table inside the headers"));
    // Anything after the table would be covered by no digest, so the table must end the file.
    if (tableOffset + tableSize != size)
        return Fail(QStringLiteral("certificate table does not end the file"));
    m_certTableOffset = tableOffset;
    m_certTableSize = tableSize;
    m_hashedEnd = tableOffset;
    return true;
}

QByteArray PeImage::Digest(const ByteSource& source, const EVP_MD* md) const
{
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return {};
    // Three ranges around two gaps, the 4-byte checksum and the 8-byte security entry. With a PE32
    // optional header at offset 152, the gaps are bytes 216 to 220 and 280 to 288.
    const std::pair<qint64, qint64> ranges[] = {
        {0, m_checksumOffset},
        {m_checksumOffset + 4, m_securityEntryOffset},
        {m_securityEntryOffset + DirectoryEntrySize, m_hashedEnd},
    };
    std::vector<char> buffer(1 << 16);
    for (const auto& [begin, end] : ranges) {
        for (qint64 pos = begin; pos < end;) {
            const qint64 chunk = std::min<qint64>(qint64(buffer.size()), end - pos);
            if (!source.ReadAt(pos, buffer.data(), chunk)
                || EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(chunk)) != 1)
                return {};
            pos += chunk;
        }
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &outLength) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), int(outLength));
}
