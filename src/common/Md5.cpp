/*
 * Computes MD5 digests, either incrementally through Md5Context or for a whole file through
 * FileDigest. Md5Context keeps the four state words, a count of all bytes seen and up to 63 bytes
 * that do not yet fill a 64-byte block. Update feeds whole blocks to Blocks and buffers the tail;
 * Final pads, appends the bit length and turns the state into the 16 digest bytes. FileDigest
 * streams the file through FileHasher, which uses libcrypto's EVP MD5 when it can set one up and
 * Md5Context otherwise. DigestToHex turns a digest into lowercase text.
 */
#include "Md5.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <openssl/evp.h>

namespace {

inline std::uint32_t Rotl(std::uint32_t x, int s)
{
    // Every call passes a shift between 4 and 23, so neither shift reaches 32, which would be
    // undefined.
    return (x << s) | (x >> (32 - s));
}

inline std::uint32_t Load32(const std::uint8_t* p)
{
    // The digest reads its input as little-endian words.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

// The four auxiliary functions, in forms that need one operation less than the textbook ones.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The macro expands to two statements, so it works only as a full statement of its own, never as
// the body of an unbraced if or loop.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + std::uint32_t(t); \
    (a) = Rotl((a), (s)) + (b)

// 1 << 20 is 1,048,576 bytes, the single read buffer used by FileDigest.
constexpr std::size_t kReadChunk = 1u << 20;

} // namespace

// The state starts from the initial words of the standard; m_buffer is left unset because Update
// only reads back bytes it has written.
Md5Context::Md5Context()
    : m_state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}
{
}

Md5Context::~Md5Context()
{
    // The context may have seen secret data; leave nothing of it behind.
    volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(this);
    for (std::size_t i = 0; i < sizeof *this; ++i)
        p[i] = 0;
}

// Runs count whole 64-byte blocks through the compression function, working on local copies of the
// state and writing them back once at the end; a count of 0 leaves the state unchanged.
void Md5Context::Blocks(const std::uint8_t* data, std::size_t count)
{
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (; count > 0; --count, data += 64) {
        // Decoding the words byte by byte gives the same result on big- and little-endian
        // machines.
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = Load32(data + 4 * i);
        // Kept for the feed-forward at the end of the block.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // The second group reads word (1 + 5i) mod 16 at step i, giving 1, 6, 11, 0, and so on.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // The third group reads word (5 + 3i) mod 16: 5, 8, 11, 14, 1, and so on.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // The fourth group reads word 7i mod 16: 0, 7, 14, 5, and so on.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        // The block's result is added to the state it started from, modulo 2^32.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}

void Md5Context::Update(const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Bytes already waiting in m_buffer. Example: 10 waiting and 100 given, so 54 complete the
    // buffered block, 0 whole blocks follow and 46 are buffered; m_bytes becomes 110, and 110 % 64
    // = 46 agrees.
    std::size_t used = std::size_t(m_bytes % 64);
    m_bytes += length;
    if (used) {
        const std::size_t take = std::min(length, 64 - used);
        std::memcpy(m_buffer + used, p, take);
        p += take;
        length -= take;
        // The buffer is still short of a block; the count was already raised above.
        if (used + take < 64)
            return;
        Blocks(m_buffer, 1);
    }
    Blocks(p, length / 64);
    p += length / 64 * 64;
    // The tail of fewer than 64 bytes waits for the next Update or for Final.
    std::memcpy(m_buffer, p, length % 64);
}

TMD5Digest Md5Context::Final()
{
    // Taken before padding, because the padding Updates raise m_bytes.
    const std::uint64_t bits = m_bytes * 8;
    // One 0x80 byte, then zeros; the aggregate initializer zeroes the rest.
    static const std::uint8_t padding[64] = {0x80};
    const std::size_t used = std::size_t(m_bytes % 64);
    // Pads to 56 mod 64, so the 8 length bytes end a block exactly. With 55 bytes used, 1 byte is
    // added; with 56, 64; with 60, 60 (60 + 60 + 8 = 128).
    Update(padding, used < 56 ? 56 - used : 120 - used);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = std::uint8_t(bits >> (8 * i));
    // The bit count goes in little-endian, lowest byte first.
    Update(length, 8);

    TMD5Digest digest;
    // Each state word gives four digest bytes, low byte first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = std::uint8_t(m_state[i] >> (8 * j));
    return digest;
}

namespace {

// The digest of a file's bytes: libcrypto's MD5 (an assembly core, the fastest on the machine)
// when the library offers it, else ours. Both give the same bytes.
class FileHasher {
public:
    FileHasher()
        : m_evp(EVP_MD_CTX_new())
    {
        // When the context cannot be made or MD5 cannot be set up, m_evp is null and every call
        // falls to m_own.
        if (m_evp && EVP_DigestInit_ex(m_evp.get(), EVP_md5(), nullptr) != 1)
            m_evp.reset();
    }
    void Update(const void* data, std::size_t length)
    {
        if (m_evp)
            EVP_DigestUpdate(m_evp.get(), data, length);
        else
            m_own.Update(data, length);
    }
    TMD5Digest Final()
    {
        if (!m_evp)
            return m_own.Final();
        TMD5Digest digest{};
        unsigned int size = 0;
        // The returned size is not used; the digest array was zeroed before the call.
        EVP_DigestFinal_ex(m_evp.get(), digest.data(), &size);
        return digest;
    }

private:
    struct FreeContext {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> m_evp;
    Md5Context m_own;
};

} // namespace

// The file is read in a loop of large reads into one buffer, so memory stays the same whatever
// the file's size (a mapping of the whole file would count every page of it as resident). The
// buffer is large enough that the system calls weigh nothing beside the digest, and small enough
// to stay in the second-level cache of most machines. Any read error yields the digest of no data.
TMD5Digest FileDigest(const QString& path)
{
    int fd;
    // An open interrupted by a signal is retried.
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // A file that cannot be opened gives the same digest as an empty file.
    if (fd < 0)
        return Md5Context().Final();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    FileHasher hasher;
    // One buffer is reused for every read.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadChunk]);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kReadChunk);
        // A read of 0 is the end of the file.
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            // On a read error the data hashed so far is discarded and the digest of no data is
            // returned.
            return Md5Context().Final();
        }
        hasher.Update(buffer.get(), std::size_t(n));
    }
    ::close(fd);
    return hasher.Final();
}

QString DigestToHex(const TMD5Digest& digest)
{
    // Two lowercase characters per byte, high nibble first: byte 0x3a gives "3a", 32 characters in
    // all.
    static const char hex[] = "0123456789abcdef";
    QString text(32, Qt::Uninitialized);
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = QLatin1Char(hex[digest[i] >> 4]);
        text[2 * i + 1] = QLatin1Char(hex[digest[i] & 15]);
    }
    return text;
}

QString FileDigestHex(const QString& path)
{
    // Gives the same text for an unreadable file as for an empty one, since FileDigest does.
    return DigestToHex(FileDigest(path));
}
