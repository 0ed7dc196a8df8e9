#pragma once
// The WIN_CERTIFICATE entries at the end of a signed image.
#include <QByteArray>
#include <QString>

class ByteSource;
class PeImage;

class CertificateTable {
public:
    // Real tables are a few kilobytes; a bigger one is refused rather than read into memory.
    static constexpr qint64 MaxSize = 16 * 1024 * 1024;

    // Reads and walks the table; false with Error() set when any entry is malformed.
    bool Read(const ByteSource& source, const PeImage& image);
    // The DER bytes of the first PKCS#7 SignedData entry; empty when there is none.
    QByteArray SignedData() const { return m_signedData; }
    QString Error() const { return m_error; }

private:
    QByteArray m_signedData;
    QString m_error;
};
