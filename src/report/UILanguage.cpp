/*
 * Finds a language id by trying the source's user setting, then its system setting, then its
 * locale text parsed as hexadecimal, and lastly the system locale id, keeping the first usable
 * result.
 */
#include "report/UILanguage.h"

bool IsNeutralLanguageId(std::uint16_t id)
{
    return id == 0 || id == 0x0400 || id == 0x0800 || id == 0x1400;
}

std::optional<std::uint32_t> ParseHexNumber(const QString& text)
{
    qsizetype i = 0;
    // Any character up to space counts as a blank, control characters included; trailing blanks
    // make the parse fail.
    while (i < text.size() && text.at(i).unicode() <= u' ')
        ++i;
    const QString digits = text.mid(i);
    // At most eight digits, so the 32-bit value cannot overflow; e.g. "  0407" gives 0x407.
    if (digits.isEmpty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (QChar c : digits) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

std::uint16_t ReadLocaleRegistryId(const ILanguageSource& source)
{
    try {
        const std::optional<QString> text = source.LocaleSettingText();
        if (!text)
            return 0;
        const std::optional<std::uint32_t> value = ParseHexNumber(*text);
        // Only the low 16 bits are kept, so "10407" gives 0x0407.
        return value ? static_cast<std::uint16_t>(*value & 0xFFFF) : 0;
    } catch (...) {
        return 0;
    }
}

std::uint16_t GetUILanguageId(const ILanguageSource& source)
{
    std::uint16_t id = source.UserDefaultUILanguage();
    if (IsNeutralLanguageId(id)) {
        id = source.SystemDefaultUILanguage();
        if (IsNeutralLanguageId(id))
            id = ReadLocaleRegistryId(source);
    }
    // Reached only with a zero id; a neutral nonzero id such as 0x0400 from the locale text is
    // kept as it is.
    if (id == 0)
        id = static_cast<std::uint16_t>(source.SystemDefaultLCID() & 0xFFFF);
    return id;
}
