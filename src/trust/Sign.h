#pragma once
#include "trust/AuthenticodeVerifier.h"

#include <QString>

// True when `FileName` is a regular file holding a PE image with a valid embedded Authenticode
// signature whose signer chains to a trusted root: the system's CA store, or a certificate in the
// folder named by the environment variable NORVIK_TRUST_ROOTS (both read once per process, see
// TrustRoots::Shared). Only the primary signature counts; nested ones are not consulted.
// Revocation is not checked. Every failure is false; the reason goes to the logging category
// "norvik.trust" at debug level.
bool IsFileTrusted(const QString& FileName);

// The same check with its reason, for tools and traces.
TrustVerdict CheckFileTrust(const QString& FileName);
