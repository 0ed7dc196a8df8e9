/*
 * unique_ptr aliases that free libcrypto objects with their matching free functions, so each early
 * return releases what was created.
 */
#pragma once
// Owners for the libcrypto objects the verifier creates.
#include <memory>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

// The free function is a template argument, so each alias carries its deleter in its type, and the
// deleter holds no state.
template <auto FreeFn>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* p) const { FreeFn(p); }
};

inline void OpenSslFree(void* p) { OPENSSL_free(p); }
// sk_X509_pop_free frees each certificate and then the stack, so an X509StackPtr owns its
// certificates too.
inline void FreeX509Stack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }

using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OpenSslDeleter<PKCS7_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, OpenSslDeleter<PKCS7_SIGNER_INFO_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OpenSslDeleter<TS_TST_INFO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo_free>>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<FreeX509Stack>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;
using OpenSslBytesPtr = std::unique_ptr<unsigned char, OpenSslDeleter<OpenSslFree>>;
