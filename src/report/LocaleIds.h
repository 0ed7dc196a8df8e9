#pragma once
// POSIX locale names ("de_DE.UTF-8", "sr_RS@latin", "pt") to Windows language ids.
#include <QString>
#include <cstdint>

// The language id of a locale name; the codeset is ignored, a name with an unknown territory
// falls back to its language's main territory. "C", "POSIX", empty and unknown names give 0.
std::uint16_t LanguageIdFromLocaleName(const QString& name);
