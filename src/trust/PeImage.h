#pragma once
// The parts of a PE image's headers that an embedded signature depends on: where the checksum
// and the security directory entry lie, and where the certificate table is.
#include <QByteArray>
#include <QString>

class ByteSource;
typedef struct evp_md_st EVP_MD;

class PeImage {
public:
    // Reads the headers; false with Error() set when they are not those of a PE32 or PE32+ image.
    bool Parse(const ByteSource& source);

    bool IsPe32Plus() const { return m_pe32Plus; }
    bool HasCertificateTable() const { return m_certTableSize != 0; }
    qint64 CertificateTableOffset() const { return m_certTableOffset; }
    qint64 CertificateTableSize() const { return m_certTableSize; }

    // The image digest: every byte before the certificate table except the checksum field and
    // the security directory entry. Empty when the source cannot be read.
    QByteArray Digest(const ByteSource& source, const EVP_MD* md) const;

    QString Error() const { return m_error; }

private:
    bool Fail(const QString& error);

    bool m_pe32Plus = false;
    qint64 m_checksumOffset = 0;
    qint64 m_securityEntryOffset = 0;
    qint64 m_certTableOffset = 0;
    qint64 m_certTableSize = 0;
    qint64 m_hashedEnd = 0;
    QString m_error;
};
