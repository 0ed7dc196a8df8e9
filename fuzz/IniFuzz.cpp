// libFuzzer target for the ini readers of product lists and state files (TIniFile, which reads
// the file on every call, and TExtIniFile, which parses it once). The first input byte picks how
// the rest becomes the file:
//   0  the bytes as they are (any byte-order mark, UTF-8, or Latin-1 when not valid UTF-8);
//   1  a UTF-8 byte-order mark, then the bytes;
//   2  a UTF-16 LE byte-order mark, then the bytes (read as UTF-8) in UTF-16 LE;
//   3  the same in UTF-16 BE.
// Every section and key is read through TExtIniFile (in memory, from the lines ReadTextLines
// gives); TIniFile, which reads the file again on every call, lists the sections and reads the
// first ones within a small budget of file reads, so an execution stays cheap. The properties
// checked are the ones their interface promises.
#include "FuzzSupport.h"
#include "common/ExtIniFile.h"
#include "common/IniFile.h"

#include <QStringEncoder>
#include <cstddef>
#include <cstdint>

namespace {

// TIniFile reads the file on every call; a bound keeps one input's reads few.
constexpr int MaxFileReads = 8;

QByteArray FileBytes(std::uint8_t mode, const char* data, std::size_t size)
{
    const QByteArray rest(data, qsizetype(size));
    switch (mode % 4) {
    case 1:
        return QByteArray("\xEF\xBB\xBF") + rest;
    case 2:
    case 3: {
        const bool le = mode % 4 == 2;
        QStringEncoder encode(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return QByteArray(le ? "\xFF\xFE" : "\xFE\xFF", 2) + QByteArray(encode(QString::fromUtf8(rest)));
    }
    default:
        return rest;
    }
}

void ReadEverything(const TCustomIniFile& ini, int& budget)
{
    QStringList sections;
    ini.ReadSections(sections);
    --budget;
    for (const QString& section : sections) {
        if (budget <= 0)
            return;
        FUZZ_CHECK(ini.SectionExists(section), section);
        QStringList keys, values;
        ini.ReadSection(section, keys);
        ini.ReadSectionValues(section, values);
        budget -= 3;
        FUZZ_CHECK(keys.size() == values.size(), section);
        for (const QString& key : keys) {
            if (key.isEmpty() || budget <= 0)
                continue;
            // Every listed key has a value, the one of its first line.
            const QString missing = QStringLiteral("\x01missing");
            const QString value = ini.ReadString(section, key, missing);
            FUZZ_CHECK(value != missing, section + QLatin1Char('/') + key);
            ini.ReadInteger(section, key, -1);
            ini.ReadInt64(section, key, -1);
            ini.ReadBool(section, key, false);
            budget -= 4;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const QString path = fuzz::WorkFolder() + QStringLiteral("/List.ini");
    fuzz::WriteFile(path, FileBytes(data[0], reinterpret_cast<const char*>(data + 1), size - 1));

    QStringList lines;
    FUZZ_CHECK(ReadTextLines(path, lines), path);
    for (const QString& line : lines)
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')), line);

    TExtIniFile parsed;
    parsed.SetStrings(lines);
    int unbounded = 1 << 30;
    ReadEverything(parsed, unbounded);

    const TIniFile file(path);
    int budget = MaxFileReads;
    ReadEverything(file, budget);
    return 0;
}
