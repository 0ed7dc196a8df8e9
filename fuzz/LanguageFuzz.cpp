// libFuzzer target for the language files: the input is English.lng, byte for byte, in a folder
// of its own, which the programs' TLanguage (with the "VKT" sections) scanned once at start-up.
// Each input is loaded as the programs load a language, then every section and key of the file
// is read through ReadText, and every key of the message section through GetText, which must
// give what the file holds for it.
#include "FuzzSupport.h"
#include "common/ExtIniFile.h"
#include "common/IniFile.h"
#include "l10n/TLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <cstddef>
#include <cstdint>

namespace {

const QString Prefix = QStringLiteral("VKT");
// The message keys the programs ask for, besides the ones the file has.
const char* const KnownKeys[] = {"M_Title", "M_Tips", "M_Speed", "M_NetError", "M_DiskIsFull", "M_AreSure", "M_Downloading"};

TLanguage* Scanned = nullptr;

QString LanguageFolder()
{
    return fuzz::WorkFolder() + QStringLiteral("/Language");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The language folder defaults to one beside the program, which needs the application.
    static QCoreApplication app(*argc, *argv);
    qputenv("NORVIK_COMMON_APPDATA", (fuzz::WorkFolder() + QStringLiteral("/appdata")).toLocal8Bit());
    QDir().mkpath(LanguageFolder());
    fuzz::WriteFile(LanguageFolder() + QStringLiteral("/English.lng"), QByteArray("[Main]\r\nDisplayName=English\r\n"));
    static TLanguage language(Prefix);
    language.ScanLanguages(LanguageFolder());
    Scanned = &language;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString file = LanguageFolder() + QStringLiteral("/English.lng");
    fuzz::WriteFile(file, reinterpret_cast<const char*>(data), size);

    TLanguage& language = *Scanned;
    FUZZ_CHECK(language.Languages() == QStringList{QStringLiteral("English")}, language.Languages().join(QLatin1Char(',')));
    FUZZ_CHECK(language.LoadLanguage(QStringLiteral("english")), QString());
    FUZZ_CHECK(language.LanguageIndex() == 0, QString());

    TExtIniFile ini;
    ini.SetStrings(DecodeTextLines(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size))));
    const QString missing = QStringLiteral("\x01missing");
    QStringList sections;
    ini.ReadSections(sections);
    for (const QString& section : sections) {
        QStringList keys;
        ini.ReadSection(section, keys);
        for (const QString& key : keys) {
            const QString text = language.ReadText(section, key, missing);
            FUZZ_CHECK(text == ini.ReadString(section, key, missing), section + QLatin1Char('/') + key);
            if (!key.isEmpty() && section.compare(Prefix + QStringLiteral("_M"), Qt::CaseInsensitive) == 0)
                FUZZ_CHECK(language.GetText(key, missing) == ini.ReadString(section, key, missing), key);
        }
    }
    for (const char* key : KnownKeys) {
        const QString name = QString::fromLatin1(key);
        FUZZ_CHECK(language.GetText(name, missing) == ini.ReadString(Prefix + QStringLiteral("_M"), name, missing), name);
    }
    return 0;
}
