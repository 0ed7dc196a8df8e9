#pragma once
#include <QString>

// True when `FileName` is a PE image with a valid embedded Authenticode signature whose signer
// chains to a trusted root: the system's CA store, or a certificate in the folder named by the
// environment variable NORVIK_TRUST_ROOTS. Revocation is not checked. Every failure is false;
// the reason goes to the logging category "norvik.trust" at debug level.
bool IsFileTrusted(const QString& FileName);
