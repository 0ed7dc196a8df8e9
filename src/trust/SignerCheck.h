#pragma once
// One PKCS#7 signer over some content: its signed attributes must name the content's digest
// (and, when asked, its type), and its signature over those attributes must hold under the
// public key of its certificate.
#include <QByteArrayView>
#include <QString>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

class SignerCheck {
public:
    // The signer's certificate, found among `certs` (owned by them), or null with Error() set.
    // `contentType` null skips the content-type attribute, which counter-signatures lack.
    X509* Verify(STACK_OF(X509) * certs, PKCS7_SIGNER_INFO* signer, QByteArrayView content,
                 const ASN1_OBJECT* contentType);
    QString Error() const { return m_error; }

private:
    X509* Fail(const QString& error);
    QString m_error;
};
