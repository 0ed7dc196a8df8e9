#pragma once
// The roots a signature may chain to: the system's CA store plus every certificate (PEM or DER)
// in the folder named by NORVIK_TRUST_ROOTS, when that is set.
#include "trust/OpenSslPtr.h"

#include <QString>
#include <memory>

class TrustRoots {
public:
    static constexpr const char* FolderVariable = "NORVIK_TRUST_ROOTS";
    // A root file bigger than this is no certificate bundle anyone meant; it is skipped.
    static constexpr qint64 MaxRootFileSize = 4 * 1024 * 1024;

    // The system store and the folder of the environment variable, read now.
    static X509StorePtr Load();
    // The same, read once per process: reading the system store takes tens of milliseconds, far
    // more than checking a signature. It is read again only when the environment variable names
    // another folder than last time (tests switch it); roots added to the folder later are not
    // seen. Safe to call from any thread; the store stays valid while the pointer is held. The
    // store is built without holding the lock other callers take, so a slow folder holds up only
    // the callers that need the new store.
    static std::shared_ptr<X509_STORE> Shared();
    // Only the certificates of `folder`; for tests and tools that must not see the system's roots.
    static X509StorePtr LoadFolderOnly(const QString& folder);

private:
    static void AddFolder(X509_STORE* store, const QString& folder);
    static void AddFile(X509_STORE* store, const QString& path);
};
