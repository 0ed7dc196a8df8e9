#pragma once
typedef struct evp_md_st EVP_MD;
typedef struct asn1_object_st ASN1_OBJECT;

// The digest named by `algorithm` when it is one a signature may use here (SHA-1 and the SHA-2
// family); null for anything else, MD5 included.
const EVP_MD* AcceptedDigest(const ASN1_OBJECT* algorithm);
