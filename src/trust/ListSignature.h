#pragma once
// Detached Ed25519 signatures over product lists. The signature file holds the 64-byte signature
// either as it stands or as base64 text (what tools/listsign writes), optionally followed by
// white space. Keys are PEM files: a public key for checking, a private key for signing.
#include "trust/OpenSslPtr.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;

namespace ListSignature {

constexpr qsizetype SignatureSize = 64;
// Larger signature files are refused before they are read further.
constexpr qsizetype MaxSignatureFileSize = 4096;

// An Ed25519 public key from PEM text; null with `error` set for anything else.
EvpPkeyPtr ReadPublicKey(QByteArrayView pem, QString& error);
// An Ed25519 private key from PEM text (unencrypted); null with `error` set for anything else.
EvpPkeyPtr ReadPrivateKey(QByteArrayView pem, QString& error);

// The signature a signature file holds; false with `error` set when it holds none.
bool ReadSignatureFile(QByteArrayView bytes, QByteArray& signature, QString& error);

// Whether `signature` (64 bytes) is `key`'s signature over exactly `data`.
bool Verify(EVP_PKEY* key, QByteArrayView data, QByteArrayView signature);

// `key`'s signature over `data`; empty on failure.
QByteArray Sign(EVP_PKEY* key, QByteArrayView data);

// A new key pair as PEM texts; false on failure.
bool MakeKeyPair(QByteArray& privatePem, QByteArray& publicPem);

} // namespace ListSignature
