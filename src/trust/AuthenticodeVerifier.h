#pragma once
// Checks the Authenticode signature embedded in a PE image: the certificate table, the PKCS#7
// SignedData in it, the image digest it signs, the signer's signature, an optional time-stamp,
// and the signer's chain to one of the given roots with code-signing usage.
#include <QString>
#include <openssl/x509.h>

class ByteSource;

struct TrustVerdict {
    bool trusted = false;
    QString reason; // why not, when not trusted
};

class AuthenticodeVerifier {
public:
    // `roots` must outlive the verifier.
    explicit AuthenticodeVerifier(X509_STORE* roots) : m_roots(roots) {}
    TrustVerdict Verify(const ByteSource& image) const;

private:
    X509_STORE* m_roots;
};
