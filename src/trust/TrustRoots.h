#pragma once
// The roots a signature may chain to: the system's CA store plus every certificate (PEM or DER)
// in the folder named by NORVIK_TRUST_ROOTS, when that is set.
#include "trust/OpenSslPtr.h"

#include <QString>

class TrustRoots {
public:
    static constexpr const char* FolderVariable = "NORVIK_TRUST_ROOTS";

    // The system store and the folder of the environment variable.
    static X509StorePtr Load();
    // Only the certificates of `folder`; for tests and tools that must not see the system's roots.
    static X509StorePtr LoadFolderOnly(const QString& folder);

private:
    static void AddFolder(X509_STORE* store, const QString& folder);
    static void AddFile(X509_STORE* store, const QString& path);
};
