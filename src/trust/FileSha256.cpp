/*
 * Streams a file through SHA-256 in 64 KiB chunks and returns the digest as hexadecimal text. A
 * failure to open, read or hash yields an empty string.
 */
#include "trust/FileSha256.h"

#include "trust/OpenSslPtr.h"

#include <QFile>
#include <vector>

QString FileSha256Hex(const QString& path)
{
    QFile file(path);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !file.open(QIODevice::ReadOnly) || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(got)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    // toHex gives two lower-case digits per byte, so the 32-byte digest becomes 64 characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}
