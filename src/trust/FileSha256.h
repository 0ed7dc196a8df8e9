#pragma once
#include <QString>

// SHA-256 of a file's contents as 64 lower-case hexadecimal characters; empty when the file
// cannot be read to its end.
QString FileSha256Hex(const QString& path);
