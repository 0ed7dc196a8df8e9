#pragma once
// The content an Authenticode signature signs: the kind of subject (a PE image) and the
// subject's digest with its algorithm.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

typedef struct evp_md_st EVP_MD;

class IndirectData {
public:
    // `der` is the whole encoding of the content, tag and length included.
    bool Parse(QByteArrayView der);

    const EVP_MD* Digest() const { return m_md; }
    QByteArray ImageDigest() const { return m_imageDigest; }
    // The bytes the signer's message digest covers: the content without its outer tag and length.
    QByteArrayView SignedBytes() const { return m_signedBytes; }
    QString Error() const { return m_error; }

private:
    bool Fail(const QString& error);

    const EVP_MD* m_md = nullptr;
    QByteArray m_imageDigest;
    QByteArrayView m_signedBytes;
    QString m_error;
};
