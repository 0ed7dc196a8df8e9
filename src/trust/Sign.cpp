/*
 * Opens a file, takes the shared trust store and runs the Authenticode verifier, giving one
 * verdict per file. IsFileTrusted reduces that verdict to a boolean and logs each refusal.
 */
#include "trust/Sign.h"

#include "trust/FileByteSource.h"
#include "trust/TrustRoots.h"

#include <QLoggingCategory>

// Messages below info are off by default, so the debug-level refusals appear only when Qt's
// logging rules enable this category.
Q_LOGGING_CATEGORY(lcTrust, "norvik.trust", QtInfoMsg)

TrustVerdict CheckFileTrust(const QString& FileName)
{
    // Any exception while opening, loading roots or verifying becomes an untrusted verdict.
    try {
        FileByteSource source(FileName);
        if (!source.Open())
            return {false, QStringLiteral("cannot be opened as a regular file")};
        const std::shared_ptr<X509_STORE> roots = TrustRoots::Shared();
        if (!roots)
            return {false, QStringLiteral("no trust store")};
        return AuthenticodeVerifier(roots.get()).Verify(source);
    } catch (...) {
        return {false, QStringLiteral("unexpected failure")};
    }
}

bool IsFileTrusted(const QString& FileName)
{
    const TrustVerdict verdict = CheckFileTrust(FileName);
    if (!verdict.trusted)
        qCDebug(lcTrust).noquote() << FileName << ":" << verdict.reason;
    return verdict.trusted;
}
