#pragma once
// A time-stamp on an Authenticode signer: either an RFC 3161 token in the unsigned attribute
// 1.3.6.1.4.1.311.3.3.1, or a PKCS#9 counter-signature. Either vouches for the moment the
// signature existed, so the signer's chain is judged at that moment instead of now. A time-stamp
// must itself verify, come from a certificate issued for time-stamping that chains to a trusted
// root, and not lie in the future; otherwise it is Invalid and vouches for nothing.
#include <QString>
#include <ctime>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

class TimestampCheck {
public:
    enum class Outcome { None, Valid, Invalid };

    // `signedData` is the outer signature (its certificates serve the counter-signature),
    // `signer` the signer whose signature value is time-stamped.
    Outcome Check(PKCS7* signedData, PKCS7_SIGNER_INFO* signer, X509_STORE* roots);
    std::time_t Time() const { return m_time; }
    QString Error() const { return m_error; }

private:
    Outcome CheckToken(const ASN1_TYPE* value, PKCS7_SIGNER_INFO* signer, X509_STORE* roots);
    Outcome CheckCounterSignature(PKCS7* signedData, const ASN1_TYPE* value,
                                  PKCS7_SIGNER_INFO* signer, X509_STORE* roots);
    // The authority's certificate and the moment it claims, once the signature holds.
    Outcome CheckAuthority(X509* authority);
    Outcome Fail(const QString& error);

    std::time_t m_time = 0;
    std::time_t m_now = 0;
    QString m_error;
};
