/*
 * Maps a digest algorithm object to its libcrypto digest through its numeric identifier. Only four
 * SHA identifiers yield a digest; a null object yields null.
 */
#include "trust/DigestAlgorithm.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

const EVP_MD* AcceptedDigest(const ASN1_OBJECT* algorithm)
{
    if (!algorithm)
        return nullptr;
    switch (OBJ_obj2nid(algorithm)) {
    case NID_sha1:
        return EVP_sha1();
    case NID_sha256:
        return EVP_sha256();
    case NID_sha384:
        return EVP_sha384();
    case NID_sha512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}
