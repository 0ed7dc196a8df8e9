/*
 * Builds a minimal PE image in a zero-filled byte array. The image holds a DOS header with "MZ"
 * and the header offset, the PE signature at PeHeaderOffset, a COFF file header, a PE32 or PE32+
 * optional header, one .text section header, and code at PeFirstSectionData. Poke writes
 * little-endian fields at absolute offsets, and every field not set stays zero. The file's size is
 * PeFirstSectionData plus the code size rounded up to FileAlignment. With the default 0x1000 bytes
 * of code, that is 0x200 + 0x1000 = 4608 bytes.
 */
#include "PeWriter.h"

#include <QtEndian>
#include <cstring>

namespace {

constexpr int FileAlignment = 0x200;
constexpr int SectionAlignment = 0x1000;

int AlignUp(int value, int alignment)
{
    // For non-negative values: 0xE00 stays 0xE00 at 0x200, and 0x1001 becomes 0x1200.
    return (value + alignment - 1) / alignment * alignment;
}

// Holds a reference and does no bounds checks, so the array must outlive it and already be large
// enough.
class Poke {
public:
    explicit Poke(QByteArray& bytes) : m_bytes(bytes) {}
    void U16(int at, quint16 v) { qToLittleEndian(v, m_bytes.data() + at); }
    void U32(int at, quint32 v) { qToLittleEndian(v, m_bytes.data() + at); }
    void U64(int at, quint64 v) { qToLittleEndian(v, m_bytes.data() + at); }
    // Copies without the terminating NUL, so "PE" over zeroed bytes reads as "PE\0\0".
    void Text(int at, const char* text) { memcpy(m_bytes.data() + at, text, strlen(text)); }

private:
    QByteArray& m_bytes;
};

} // namespace

int PeSecurityEntryOffset(bool pe32Plus)
{
    // 24 covers the signature and file header, and 96 or 112 the fixed optional header. The
    // security entry is directory 4 at 8 bytes each, so it sits at 0x118 for PE32 and 0x128 for
    // PE32+.
    return PeHeaderOffset + 24 + (pe32Plus ? 112 : 96) + 4 * 8;
}

QByteArray WritePe(const PeSpec& spec)
{
    const int rawSize = AlignUp(spec.codeSize, FileAlignment);
    QByteArray bytes(PeFirstSectionData + rawSize, '\0');
    Poke poke(bytes);
    poke.Text(0, "MZ");
    poke.U32(0x3c, PeHeaderOffset);
    poke.Text(0x40, "This program cannot be run in DOS mode.");

    const int fileHeader = PeHeaderOffset + 4;
    // The fixed part plus 16 directories of 8 bytes: 96 + 128 = 224 and 112 + 128 = 240.
    const int optionalSize = spec.pe32Plus ? 240 : 224;
    poke.Text(PeHeaderOffset, "PE");
    poke.U16(fileHeader + 0, spec.pe32Plus ? 0x8664 : 0x14c);
    poke.U16(fileHeader + 2, 1);
    poke.U16(fileHeader + 16, optionalSize);
    quint16 characteristics = 0x0002; // executable image
    characteristics |= spec.pe32Plus ? 0x0020 : 0x0100; // large addresses / 32-bit machine
    if (spec.dll)
        characteristics |= 0x2000;
    poke.U16(fileHeader + 18, characteristics);

    const int opt = fileHeader + 20;
    poke.U16(opt + 0, spec.pe32Plus ? 0x20b : 0x10b);
    poke.U32(opt + 4, rawSize);                    // size of code
    poke.U32(opt + 16, SectionAlignment);          // entry point
    poke.U32(opt + 20, SectionAlignment);          // base of code
    // In PE32, offset 24 holds the base of data, so the 32-bit image base sits at 28.
    if (spec.pe32Plus)
        poke.U64(opt + 24, spec.dll ? 0x180000000ull : 0x140000000ull);
    else
        poke.U32(opt + 28, spec.dll ? 0x10000000u : 0x400000u);
    poke.U32(opt + 32, SectionAlignment);
    poke.U32(opt + 36, FileAlignment);
    poke.U16(opt + 40, 6);                         // operating system version
    poke.U16(opt + 48, 6);                         // subsystem version
    // Size of image: one page of headers plus the code rounded to SectionAlignment, 0x2000 by
    // default.
    poke.U32(opt + 56, SectionAlignment + AlignUp(spec.codeSize, SectionAlignment));
    poke.U32(opt + 60, PeFirstSectionData);        // size of headers
    poke.U16(opt + 68, 3);                         // console subsystem
    poke.U16(opt + 70, 0x8140);                    // NX, dynamic base, terminal-server aware
    // The stack and heap fields widen to 64 bits in PE32+, which moves the directory count from 92
    // to 108.
    if (spec.pe32Plus) {
        poke.U64(opt + 72, 0x100000);
        poke.U64(opt + 80, 0x1000);
        poke.U64(opt + 88, 0x100000);
        poke.U64(opt + 96, 0x1000);
        poke.U32(opt + 108, 16);
    } else {
        poke.U32(opt + 72, 0x100000);
        poke.U32(opt + 76, 0x1000);
        poke.U32(opt + 80, 0x100000);
        poke.U32(opt + 84, 0x1000);
        poke.U32(opt + 92, 16);
    }

    const int section = opt + optionalSize;
    poke.Text(section, ".text");
    poke.U32(section + 8, spec.codeSize);
    poke.U32(section + 12, SectionAlignment);
    poke.U32(section + 16, rawSize);
    poke.U32(section + 20, PeFirstSectionData);
    poke.U32(section + 36, 0x60000020);            // code, readable, executable

    bytes[PeFirstSectionData] = char(0xc3);        // ret
    for (int i = 1; i < spec.codeSize; ++i)
        bytes[PeFirstSectionData + i] = char((i * 131 + 7) & 0xff);
    return bytes;
}
