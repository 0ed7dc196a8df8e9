#pragma once
#include <QString>
#include <cstdint>

// The folder of the system's own programs.
QString GetSystemDir();
// $TMPDIR or /tmp, with a trailing "/".
QString GetTempDir();
// Total size of a file, or of a folder tree given as "folder/*.*" (also "folder/*").
// Sub-folders are entered only when they are real directories (never symbolic links), writable
// and not hidden. A missing path gives 0.
std::int64_t GetDirSize(const QString& pattern);
// A new GUID in registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"); `guid` is left as it
// was when none can be made.
void NewGuidString(QString& guid);
