#pragma once
// MD5 after RFC 1321.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

using TMD5Digest = std::array<std::uint8_t, 16>;

class Md5Context {
public:
    Md5Context();
    ~Md5Context();
    void Update(const void* data, std::size_t length);
    TMD5Digest Final();

private:
    void Blocks(const std::uint8_t* data, std::size_t count);

    std::uint32_t m_state[4];
    std::uint64_t m_bytes = 0;
    std::uint8_t m_buffer[64];
};

// Digest of the file's contents; the digest of no data when it cannot be read.
TMD5Digest FileDigest(const QString& path);
QString DigestToHex(const TMD5Digest& digest);
QString FileDigestHex(const QString& path);
