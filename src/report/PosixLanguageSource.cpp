/*
 * Answers the language questions from environment variables and small KEY=value locale files.
 * ReadLocaleFile parses one file into a map, and FirstFile takes the first readable path of a
 * list. MessagesLanguage applies one order of precedence to either the environment or such a map.
 * The locale setting text is formed from a file's id through LanguageIdFromLocaleName, and the
 * system default locale is a constant.
 */
#include "report/PosixLanguageSource.h"

#include "report/LocaleIds.h"

#include <QFile>

namespace {

constexpr std::uint16_t kEnglishUnitedStates = 0x0409;

QString Unquote(QString value)
{
    // Quotes are removed only when both ends carry the same mark. "'de_DE.UTF-8'" becomes
    // de_DE.UTF-8, while a value with only an opening quote stays unchanged.
    value = value.trimmed();
    if (value.size() >= 2
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

TPosixLanguageSource::TPosixLanguageSource()
    : TPosixLanguageSource({ QStringLiteral("/etc/default/locale"), QStringLiteral("/etc/locale.conf") },
                           { QStringLiteral("/etc/locale.conf"), QStringLiteral("/etc/default/locale") })
{
}

TPosixLanguageSource::TPosixLanguageSource(QStringList systemLocaleFiles, QStringList localeConfigFiles)
    : m_systemLocaleFiles(std::move(systemLocaleFiles))
    , m_localeConfigFiles(std::move(localeConfigFiles))
{
}

std::optional<std::map<QString, QString>> TPosixLanguageSource::ReadLocaleFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives nothing, and FirstFile moves on. A readable file without
    // assignments gives an empty map, which still ends the search.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A locale file is a few lines; anything far larger is not one.
    const QByteArray bytes = file.read(64 * 1024);
    std::map<QString, QString> values;
    // Lines are split on "\n" only; the CR of CR LF endings is removed by trimmed.
    for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QStringLiteral("export ")))
            line = line.mid(7).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq <= 0 skips lines without "=" as well as lines like "=x" with an empty key. A repeated
        // key keeps its last value.
        if (eq <= 0)
            continue;
        values[line.left(eq).trimmed()] = Unquote(line.mid(eq + 1));
    }
    return values;
}

std::uint16_t TPosixLanguageSource::MessagesLanguage(const Lookup& variable)
{
    // LANGUAGE is a list in order of preference; its first known entry wins.
    for (const QString& entry : variable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Unknown entries give 0 and are skipped, so LANGUAGE="C:de" picks German, 0x0407.
        if (const std::uint16_t id = LanguageIdFromLocaleName(entry))
            return id;
    }
    // Otherwise the first variable that is set decides, even when it names no language ("C").
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const QString value = variable(name).trimmed();
        // With LC_ALL=C the answer is 0, even when LANG names a known language.
        if (!value.isEmpty())
            return LanguageIdFromLocaleName(value);
    }
    return 0;
}

std::optional<std::map<QString, QString>> TPosixLanguageSource::FirstFile(const QStringList& paths) const
{
    for (const QString& path : paths) {
        if (auto values = ReadLocaleFile(path))
            return values;
    }
    return std::nullopt;
}

std::uint16_t TPosixLanguageSource::UserDefaultUILanguage() const
{
    // The environment is read on every call, so changes the process makes to it are seen.
    return MessagesLanguage([](const char* name) { return qEnvironmentVariable(name); });
}

std::uint16_t TPosixLanguageSource::SystemDefaultUILanguage() const
{
    const auto values = FirstFile(m_systemLocaleFiles);
    // Without any readable system file the answer is 0, the same as a file lacking all four
    // variables.
    if (!values)
        return 0;
    return MessagesLanguage([&](const char* name) {
        const auto it = values->find(QString::fromLatin1(name));
        return it == values->end() ? QString() : it->second;
    });
}

std::optional<QString> TPosixLanguageSource::LocaleSettingText() const
{
    const auto values = FirstFile(m_localeConfigFiles);
    if (!values)
        return std::nullopt;
    for (const char* name : { "LC_ALL", "LC_CTYPE", "LANG" }) {
        const auto it = values->find(QString::fromLatin1(name));
        // A variable that is present but blank is skipped, so the next of LC_ALL, LC_CTYPE and
        // LANG decides.
        if (it == values->end() || it->second.trimmed().isEmpty())
            continue;
        const std::uint16_t id = LanguageIdFromLocaleName(it->second);
        // A locale without a language id reads like a value that is not a number.
        if (id == 0)
            return QString();
        // LANG=de_AT.UTF-8 gives 0x0C07, which is padded and uppercased to "00000C07".
        return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
    }
    // A readable file without the three variables gives an empty text, not nothing.
    return QString();
}

std::uint32_t TPosixLanguageSource::SystemDefaultLCID() const
{
    return kEnglishUnitedStates;
}
