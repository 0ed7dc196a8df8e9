#include "trust/Sign.h"

#include "trust/AuthenticodeVerifier.h"
#include "trust/FileByteSource.h"
#include "trust/TrustRoots.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTrust, "norvik.trust", QtInfoMsg)

bool IsFileTrusted(const QString& FileName)
{
    try {
        FileByteSource source(FileName);
        if (!source.Open()) {
            qCDebug(lcTrust).noquote() << FileName << ": cannot be opened";
            return false;
        }
        const X509StorePtr roots = TrustRoots::Load();
        if (!roots)
            return false;
        const TrustVerdict verdict = AuthenticodeVerifier(roots.get()).Verify(source);
        if (!verdict.trusted)
            qCDebug(lcTrust).noquote() << FileName << ":" << verdict.reason;
        return verdict.trusted;
    } catch (...) {
        return false;
    }
}
