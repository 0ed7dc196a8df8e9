#pragma once
// What a run checks beyond the product list's MD5: an optional SHA-256 per product entry, and an
// optional signature over the product list itself.
//
// Signed lists: when a public key is configured, a product list counts only when the file beside
// it named as the list + ".sig" holds that key's Ed25519 signature over exactly the bytes read; the
// entries are then read from those bytes, never from the file again. A list without a good
// signature reads as no list at all: every product is skipped, as with a missing list, and the log
// says why. Without a key, lists are read as they always were.
#include "ProductList.h"

#include <QString>
#include <QStringList>

// The environment variable naming a PEM file with the public key lists must be signed with.
constexpr const char* ListKeyVariable = "NORVIK_LIST_KEY";
// The host's settings key naming such a file: [Integrity] ListKey.
constexpr const char* ListKeySection = "Integrity";
constexpr const char* ListKeyName = "ListKey";
// Lists larger than this are refused while signatures are checked.
constexpr qint64 MaxSignedListSize = 8 * 1024 * 1024;

// Where the key comes from, first found wins: the environment variable, the host's settings file
// `hostSettings`, the key built into the program. Empty when none is configured; "built in" for
// the compiled-in key; otherwise the file's path.
QString ListKeySource(const QString& hostSettings);
// The host settings file that may name the key: the V7 host's for the program whose list lies in
// its own folder, the V6 host's otherwise.
QString ListKeyHostSettings(bool listInProgramFolder);
bool ListKeyConfigured(const QString& hostSettings);

// ReadProductEntry and LoadProductNames of ProductList.h under the signature rule above.
void ReadCheckedProductEntry(const QString& listPath, const QString& hostSettings, TProductEntry& entry,
                             int& isSubmit, bool extendedKeys);
void LoadCheckedProductNames(const QString& listPath, const QString& hostSettings, QStringList& products);

// The signature file of a list: the list's path or URL + ".sig".
QString ListSignaturePath(const QString& listPathOrUrl);

// The entry's SHA-256 against the file's: true when the entry has none or it is the file's. A
// value that is not 64 hexadecimal digits never matches. A mismatch is logged with both values.
// Reads the whole file: call it off the GUI thread.
bool SameFileSha256(const QString& expected, const QString& fileName);
