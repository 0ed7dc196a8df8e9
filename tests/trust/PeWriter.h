#pragma once
// Writes small but well-formed PE images for the tests: one code section, no imports.
#include <QByteArray>

struct PeSpec {
    bool pe32Plus = false;
    bool dll = false;
    // Bytes of the code section; 0xE00 makes the whole image exactly 4096 bytes.
    int codeSize = 0x1000;
};

QByteArray WritePe(const PeSpec& spec);

// Offsets a test may want to poke at.
constexpr int PeHeaderOffset = 0x80;
constexpr int PeFirstSectionData = 0x200;
int PeSecurityEntryOffset(bool pe32Plus);
