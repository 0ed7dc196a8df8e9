/*
 * Checks that a leaf certificate chains to one of the given roots, judged at the moment `at`
 * rather than the current clock. It then checks the extended key usage of each certificate in the
 * built chain that limits it: the leaf, at index 0, must name `usage` itself, while a CA may also
 * allow any usage. Last, when the leaf carries a key usage extension, that extension must allow
 * digital signatures. Each failure goes through Fail, which stores a reason for Error() and
 * returns false.
 */
#include "trust/ChainCheck.h"

#include "trust/OpenSslPtr.h"

#include <openssl/x509v3.h>

bool ChainCheck::Fail(const QString& error)
{
    m_error = error;
    return false;
}

bool ChainCheck::Verify(X509_STORE* roots, X509* leaf, STACK_OF(X509) * untrusted, std::time_t at,
                        unsigned usage)
{
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), roots, leaf, untrusted) != 1)
        return Fail(QStringLiteral("chain check cannot start"));
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), at);
    if (X509_verify_cert(ctx.get()) != 1)
        return Fail(QStringLiteral("chain: ")
                    + QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()))));

    // A certificate that limits its extended key usage must allow this one; the leaf must name it
    // outright, a CA may also allow any usage.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        if (!(X509_get_extension_flags(cert) & EXFLAG_XKUSAGE))
            continue;
        const uint32_t allowed = X509_get_extended_key_usage(cert);
        const uint32_t accepted = i == 0 ? usage : (usage | XKU_ANYEKU);
        if (!(allowed & accepted))
            return Fail(QStringLiteral("certificate %1 of the chain does not allow this usage").arg(i));
    }
    if ((X509_get_extension_flags(leaf) & EXFLAG_KUSAGE)
        && !(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE))
        return Fail(QStringLiteral("signer's key usage does not allow signatures"));
    return true;
}
