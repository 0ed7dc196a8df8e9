#pragma once
#include <QString>

// Files that other programs write or ship (host settings, product lists, language files) are
// named without regard to case, as on the system they come from. Returns the existing path whose
// components match `path` ignoring case (an exact match wins), or `path` unchanged when there is
// none, so callers can go on and create it.
QString ResolveNoCase(const QString& path);
