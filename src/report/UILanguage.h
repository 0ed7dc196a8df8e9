#pragma once
// The id of the user's display language, as reported to the statistics endpoint.
#include "report/LanguageSource.h"

#include <QString>
#include <cstdint>
#include <optional>

// The user's UI language; when that is neutral (0, 0x0400, 0x0800, 0x1400) the system's; when
// that is neutral too, ReadLocaleRegistryId; when the value is still 0, the low 16 bits of the
// system default locale.
std::uint16_t GetUILanguageId(const ILanguageSource& source);

// The locale setting parsed as a hexadecimal number (low 16 bits), or 0 when it cannot be read
// or is not a hexadecimal number.
std::uint16_t ReadLocaleRegistryId(const ILanguageSource& source);

// A text of one to eight hexadecimal digits (leading blanks allowed) as a number.
std::optional<std::uint32_t> ParseHexNumber(const QString& text);

// True for the ids that stand for "no particular language".
bool IsNeutralLanguageId(std::uint16_t id);
