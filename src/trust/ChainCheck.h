#pragma once
// A certificate's chain to a trusted root at a given moment, with the extended key usage the
// certificate is used for. Revocation is not checked.
#include <QString>
#include <ctime>
#include <openssl/x509.h>

class ChainCheck {
public:
    // `usage` is an XKU_* flag of <openssl/x509v3.h>, such as XKU_CODE_SIGN.
    bool Verify(X509_STORE* roots, X509* leaf, STACK_OF(X509) * untrusted, std::time_t at, unsigned usage);
    QString Error() const { return m_error; }

private:
    bool Fail(const QString& error);
    QString m_error;
};
