// libFuzzer target for the image and signature parsers. The first input byte picks the stage:
//   even  the rest is a whole image, checked as IsFileTrusted checks a file;
//   odd   the rest is the DER of a PKCS#7 entry whose image digest is taken as matching, so the
//         signer, time-stamp and chain checks are reached without first forging a digest.
// NORVIK_TRUST_ROOTS names the folder of roots (the seed maker writes one); without it no chain
// can succeed, but every parser still runs.
#include "trust/AuthenticodeVerifier.h"
#include "trust/MemoryByteSource.h"
#include "trust/TrustRoots.h"

#include <cstddef>
#include <cstdint>

namespace {

X509StorePtr g_roots;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_roots = TrustRoots::LoadFolderOnly(qEnvironmentVariable(TrustRoots::FolderVariable));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const AuthenticodeVerifier verifier(g_roots.get());
    if (data[0] & 1)
        verifier.VerifySignature(rest, [](const EVP_MD*, const QByteArray&) { return true; });
    else
        verifier.Verify(MemoryByteSource(rest));
    return 0;
}
