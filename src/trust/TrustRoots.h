#pragma once
// The roots a signature may chain to, from three sources, each file of them read through the same
// guarded reader (regular files only, never waiting on a pipe or a device, at most
// MaxRootFileSize bytes):
//   - the certificate file of SSL_CERT_FILE, or else libcrypto's default one (/usr/lib/ssl/cert.pem);
//   - the hashed certificate files ("1a2b3c4d.0", as c_rehash names them) of the folders of
//     SSL_CERT_DIR (":"-separated), or else of libcrypto's default folder (/usr/lib/ssl/certs);
//   - every file in the folder named by NORVIK_TRUST_ROOTS, when that is set.
// libcrypto itself opens none of these: the certificates are read here and given to the store.
#include "trust/OpenSslPtr.h"

#include <QString>
#include <memory>

class TrustRoots {
public:
    static constexpr const char* FolderVariable = "NORVIK_TRUST_ROOTS";
    static constexpr const char* FileVariable = "SSL_CERT_FILE";
    static constexpr const char* DirVariable = "SSL_CERT_DIR";
    // A root file bigger than this is no certificate bundle anyone meant; it is skipped.
    static constexpr qint64 MaxRootFileSize = 4 * 1024 * 1024;

    // Where the lines about skipped roots go besides the debug channel ("Trust root skipped:
    // <path>: <reason>"); a program points it at its log. Called from whichever thread reads the
    // roots. Null: the debug channel only.
    using NoticeSink = void (*)(const QString& line);
    static void SetNoticeSink(NoticeSink sink);

    // The sources above, read now.
    static X509StorePtr Load();
    // The same, read once per process: reading the system store takes tens of milliseconds, far
    // more than checking a signature. It is read again only when one of the three environment
    // variables changed since (tests switch them); roots added to a folder later are not seen.
    // Safe to call from any thread; the store stays valid while the pointer is held. The store is
    // built without holding the lock other callers take, so a slow folder holds up only the
    // callers that need the new store.
    static std::shared_ptr<X509_STORE> Shared();
    // Only the certificates of `folder`; for tests and tools that must not see the system's roots.
    static X509StorePtr LoadFolderOnly(const QString& folder);

private:
    static void AddFolder(X509_STORE* store, const QString& folder);
    static void AddHashedFolder(X509_STORE* store, const QString& folder, bool named);
    static void AddFile(X509_STORE* store, const QString& path, bool named);
};
