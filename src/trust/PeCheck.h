#pragma once
#include <QString>

// Whether `FileName` is a usable executable image, judged from its headers only:
//   0  missing, shorter than 4096 bytes, no "MZ" or "PE\0\0" signature, or unreadable
//   1  an image without the DLL flag
//   2  an image whose file header carries the DLL flag (0x2000)
// Sends "CheckValidPE: <result>" to the debug channel once the flags were read or a read failed.
int CheckValidPE(const QString& FileName);
