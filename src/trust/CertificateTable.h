#pragma once
// The WIN_CERTIFICATE table at the end of a signed image. Only one shape is accepted: a single
// PKCS#7 entry, followed by nothing but zero padding up to the next 8-byte boundary. Nested signatures live
// inside that entry's signer and are not looked at.
#include <QByteArray>
#include <QString>

class ByteSource;
class PeImage;

class CertificateTable {
public:
    // Real tables are a few kilobytes; a bigger one is refused rather than read into memory.
    static constexpr qint64 MaxSize = 16 * 1024 * 1024;

    // Reads the table; false with Error() set when it is not exactly one signature entry.
    bool Read(const ByteSource& source, const PeImage& image);
    // The DER bytes of the PKCS#7 SignedData; empty after a failed Read.
    QByteArray SignedData() const { return m_signedData; }
    QString Error() const { return m_error; }

private:
    bool Fail(const QString& error);
    QByteArray m_signedData;
    QString m_error;
};
