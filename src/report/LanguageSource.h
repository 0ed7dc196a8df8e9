#pragma once
// The system's answers about the user's display language, one question per step of the
// look-up in UILanguage.h. Tests feed their own answers.
#include <QString>
#include <cstdint>
#include <optional>

class ILanguageSource {
public:
    virtual ~ILanguageSource() = default;
    // The user's user-interface language id; 0 when there is none.
    virtual std::uint16_t UserDefaultUILanguage() const = 0;
    // The system's user-interface language id; 0 when there is none.
    virtual std::uint16_t SystemDefaultUILanguage() const = 0;
    // The text of the system's locale setting as hexadecimal digits (such as "00000409"), or
    // nothing when the setting cannot be read at all.
    virtual std::optional<QString> LocaleSettingText() const = 0;
    // The system's default locale id.
    virtual std::uint32_t SystemDefaultLCID() const = 0;
};
