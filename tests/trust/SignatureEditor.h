#pragma once
// Takes a signed image apart and puts it back together with a different certificate table or a
// changed time-stamp token, the way a careless or hostile tool would. None of these edits touch
// bytes the image digest or the signer's signature cover.
#include <QByteArray>
#include <QString>

class SignatureEditor {
public:
    // `image` must be a signed image whose table holds one entry, as osslsigncode writes it.
    explicit SignatureEditor(const QByteArray& image, bool pe32Plus);

    bool IsValid() const { return !m_signedData.isEmpty(); }
    // The DER of the PKCS#7 signature, without the entry header or padding.
    QByteArray SignedData() const { return m_signedData; }

    // The image with `table` as its certificate table (the directory entry follows it).
    QByteArray WithTable(const QByteArray& table) const;
    // One WIN_CERTIFICATE entry: header, `content`, then `padding` zero bytes counted in its length.
    static QByteArray Entry(const QByteArray& content, quint16 type = 2, int padding = 0);
    // Zero bytes up to the next multiple of 8.
    static QByteArray AlignTo8(const QByteArray& bytes);

    // `signedData` with an attribute certificate added to the certificate set of its RFC 3161
    // time-stamp token; empty when it has no such token.
    static QByteArray WithAttributeCertificateInToken(const QByteArray& signedData);

    // `signedData` with a PKCS#9 counter-signature over its signer's signature value, made with
    // the certificate and key in the PEM files and dated `when` (Unix time); the certificate joins
    // the signature's set. Empty when something could not be read or signed.
    static QByteArray WithCounterSignature(const QByteArray& signedData, const QString& certPem,
                                           const QString& keyPem, qint64 when);
    // `signedData` with an RFC 3161 token over its signer's signature value, made here rather than
    // by a time-stamping library, so that an authority's certificate may lack the usage such a
    // library insists on.
    static QByteArray WithTimeStampToken(const QByteArray& signedData, const QString& certPem,
                                         const QString& keyPem, qint64 when);

private:
    QByteArray m_image;
    bool m_pe32Plus;
    qint64 m_tableOffset = 0;
    QByteArray m_signedData;
};
