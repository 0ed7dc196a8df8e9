#pragma once
// Checks the Authenticode signature embedded in a PE image: the certificate table, the PKCS#7
// SignedData in it, the image digest it signs, the signer's signature, an optional time-stamp,
// and the signer's chain to one of the given roots with code-signing usage.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <openssl/x509.h>

class ByteSource;

struct TrustVerdict {
    bool trusted = false;
    QString reason; // why not; when trusted, which moment the chain was judged at
};

class AuthenticodeVerifier {
public:
    // `roots` must outlive the verifier.
    explicit AuthenticodeVerifier(X509_STORE* roots) : m_roots(roots) {}
    TrustVerdict Verify(const ByteSource& image) const;

    // Whether the image's digest under `md` equals the signed `digest`.
    using DigestMatch = std::function<bool(const EVP_MD* md, const QByteArray& digest)>;
    // The signature alone: `signedData` is the DER of a certificate table's PKCS#7 entry, and
    // `matches` stands for the image it signs.
    TrustVerdict VerifySignature(QByteArrayView signedData, const DigestMatch& matches) const;

private:
    X509_STORE* m_roots;
};
