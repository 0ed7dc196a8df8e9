#pragma once
// The language questions answered from the POSIX locale:
//   user UI language    LANGUAGE (first entry that is known), LC_ALL, LC_MESSAGES, LANG
//   system UI language  the same variables in the system locale file
//   locale setting      the system locale (LC_ALL, LC_CTYPE, LANG) of the locale configuration
//                       file, as eight hexadecimal digits of its language id
//   system default      the C library's built-in locale, English (United States)
#include "report/LanguageSource.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

class TPosixLanguageSource : public ILanguageSource {
public:
    // Reads the process environment and the system's own files.
    TPosixLanguageSource();
    // `systemLocaleFiles`: the first that exists gives the system UI language;
    // `localeConfigFiles`: the first that exists gives the locale setting.
    TPosixLanguageSource(QStringList systemLocaleFiles, QStringList localeConfigFiles);

    std::uint16_t UserDefaultUILanguage() const override;
    std::uint16_t SystemDefaultUILanguage() const override;
    std::optional<QString> LocaleSettingText() const override;
    std::uint32_t SystemDefaultLCID() const override;

    // "KEY=value" assignments of a locale file (blank lines, comments and "export" allowed,
    // values may be quoted); nothing when the file cannot be read.
    static std::optional<std::map<QString, QString>> ReadLocaleFile(const QString& path);

private:
    using Lookup = std::function<QString(const char*)>;
    static std::uint16_t MessagesLanguage(const Lookup& variable);
    std::optional<std::map<QString, QString>> FirstFile(const QStringList& paths) const;

    QStringList m_systemLocaleFiles;
    QStringList m_localeConfigFiles;
};
