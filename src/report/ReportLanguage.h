#pragma once
// The language name the download report carries in its lang key.
#include "report/LanguageSource.h"

#include <QString>
#include <cstdint>

// "English" for every English variant and for ids not in the table; otherwise the table's name
// ("German", "ChineseTrad", "Portuguese_BR", ...).
QString ReportLanguageNameForId(std::uint16_t id);

// ReportLanguageNameForId(GetUILanguageId(source)); any failure gives "English".
QString GetReportLanguageName(const ILanguageSource& source);

// The same from the POSIX locale of this process and system.
QString GetReportLanguageName();
