#pragma once
// What a run checks beyond the product list's MD5: an optional SHA-256 per product entry, and an
// optional signature over the product list itself.
//
// Signed lists: when a public key is configured, a product list counts only when the file beside
// it named as the list + ".sig" holds that key's Ed25519 signature over exactly the bytes read, and
// its [Integrity] stamp (common/ListStamp.h) names this program and list, is not older than what
// this machine has accepted and has not expired. A list that fails reads as no list at all: every
// product is skipped, as with a missing list, and the log says why (ProductListFile.h). Without a
// key, lists are read as they always were.
#include "trust/ListSignature.h"

#include <QByteArray>
#include <QString>

// The environment variable naming a PEM file with the public key lists must be signed with.
constexpr const char* ListKeyVariable = "NORVIK_LIST_KEY";
// The host's settings key naming such a file: [Integrity] ListKey.
constexpr const char* ListKeySection = "Integrity";
constexpr const char* ListKeyName = "ListKey";

// Where the key comes from, first found wins: the environment variable, the host's settings file
// `hostSettings`, the key built into the program. Empty when none is configured; "built in" for
// the compiled-in key; otherwise the file's path.
QString ListKeySource(const QString& hostSettings);
// The host settings file that may name the key: the V7 host's for the program whose list lies in
// its own folder, the V6 host's otherwise.
QString ListKeyHostSettings(bool listInProgramFolder);
bool ListKeyConfigured(const QString& hostSettings);

// The configured key, or null with `reason` set: none configured, or one that cannot be used.
EvpPkeyPtr LoadListKey(const QString& hostSettings, QString& reason);

// Reads at most `limit` bytes of a regular file (a pipe or device is refused without waiting);
// false with `reason` set when it cannot, or when the file holds more.
bool ReadBoundedFile(const QString& path, qint64 limit, QByteArray& bytes, QString& reason);

// The signature file of a list: the list's path or URL + ".sig".
QString ListSignaturePath(const QString& listPathOrUrl);

// The entry's SHA-256 against the file's: true when the entry has none or it is the file's. A
// value that is not 64 hexadecimal digits never matches. A mismatch is logged with both values.
// Reads the whole file: call it off the GUI thread.
bool SameFileSha256(const QString& expected, const QString& fileName);
