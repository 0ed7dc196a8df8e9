/*
 * Maps a 16-bit language id to the name the report sends, through a lazily built hash from ids to
 * names with "English" as the fallback. The id comes from GetUILanguageId over a language source,
 * by default the POSIX one. Any exception thrown along the way gives "English".
 */
#include "report/ReportLanguage.h"

#include "report/PosixLanguageSource.h"
#include "report/UILanguage.h"

#include <QHash>

namespace {

// Compared with the id's low 10 bits, its primary language; e.g. 0x0809 & 0x03FF = 0x09, so that
// id reports English with no table entry.
constexpr std::uint16_t kPrimaryEnglish = 0x09;

// One name with every id that maps to it, so regional variants share a name, e.g. the sixteen ids
// listed for Arabic.
struct NameRow {
    std::initializer_list<std::uint16_t> ids;
    const char* name;
};

const QHash<std::uint16_t, QString>& NameTable()
{
    // Built once, on the first call, as a function-local static, whose initialisation C++ makes
    // thread-safe; later calls return the same table.
    static const QHash<std::uint16_t, QString> table = [] {
        const NameRow rows[] = {
            { { 0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401, 0x2801,
                0x2C01, 0x3001, 0x3401, 0x3801, 0x3C01, 0x4001 }, "Arabic" },
            { { 0x0402 }, "Bulgarian" },
            { { 0x0404, 0x0C04, 0x1004, 0x1028, 0x1404 }, "ChineseTrad" },
            { { 0x0405 }, "Czech" },
            { { 0x0406 }, "Danish" },
            { { 0x0407 }, "German" },
            { { 0x0408 }, "Greek" },
            { { 0x040B }, "Finnish" },
            { { 0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C }, "French" },
            { { 0x040D }, "Hebrew" },
            { { 0x040E }, "Hungarian" },
            { { 0x0410 }, "Italiano" },
            { { 0x0411 }, "Japanese" },
            { { 0x0412 }, "Korean" },
            { { 0x0413 }, "Dutch" },
            { { 0x0414 }, "Norwegian" },
            { { 0x0415 }, "Polish" },
            { { 0x0416 }, "Portuguese_BR" },
            { { 0x0418 }, "Romanian" },
            { { 0x0419 }, "Russian" },
            { { 0x041B }, "Slovak" },
            { { 0x041C }, "Albanian" },
            { { 0x041D, 0x081D }, "Swedish" },
            { { 0x041F }, "Turkish" },
            { { 0x0424 }, "Slovenian" },
            { { 0x042A }, "Vietnamese" },
            { { 0x044C }, "Malayalam" },
            { { 0x0804 }, "ChineseSimp" },
            { { 0x0816 }, "Portuguese_PT" },
            { { 0x081A, 0x0C1A }, "Srpski" },
            { { 0x0C0A }, "Spanish" },
        };
        QHash<std::uint16_t, QString> t;
        for (const NameRow& row : rows) {
            // QHash::insert replaces an existing key, so an id listed in two rows would keep the
            // later row's name.
            for (std::uint16_t id : row.ids)
                t.insert(id, QString::fromLatin1(row.name));
        }
        return t;
    }();
    return table;
}

} // namespace

QString ReportLanguageNameForId(std::uint16_t id)
{
    const QString english = QStringLiteral("English");
    // Checked before the table, so every English sublanguage gives English even though no English
    // id is listed.
    if ((id & 0x03FF) == kPrimaryEnglish)
        return english;
    // Ids missing from the table, 0 included, fall back to English; e.g. 0x0407 gives "German",
    // 0x0417 gives "English".
    return NameTable().value(id, english);
}

QString GetReportLanguageName(const ILanguageSource& source)
{
    try {
        return ReportLanguageNameForId(GetUILanguageId(source));
    } catch (...) {
        return QStringLiteral("English");
    }
}

QString GetReportLanguageName()
{
    return GetReportLanguageName(TPosixLanguageSource());
}
