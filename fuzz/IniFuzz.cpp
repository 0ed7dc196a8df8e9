// libFuzzer target for the ini reader of product lists and state files: the decoding of the
// file's bytes into lines, and TIniLines, the rules TIniFile applies to those lines on every
// call. (TExtIniFile, which only the language files use, is fuzzed with them.) The first input
// byte picks how the rest becomes the file:
//   0  the bytes as they are (any byte-order mark, UTF-8, or Latin-1 when not valid UTF-8);
//   1  a UTF-8 byte-order mark, then the bytes;
//   2  a UTF-16 LE byte-order mark, then the bytes (read as UTF-8) in UTF-16 LE;
//   3  the same in UTF-16 BE.
// The sections and keys are read in memory, so an execution stays cheap. The properties checked
// are the ones the interface promises.
#include "FuzzSupport.h"
#include "common/IniFile.h"

#include <QStringEncoder>
#include <cstddef>
#include <cstdint>

namespace {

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

// Each section and key goes through the same code as the first few; reading them all would make
// an input of many short sections cost its square.
constexpr int MaxSections = 8;
constexpr int MaxKeys = 8;

void ReadEverything(const TCustomIniFile& ini)
{
    QStringList sections;
    ini.ReadSections(sections);
    if (sections.size() > MaxSections)
        sections.resize(MaxSections);
    for (const QString& section : sections) {
        FUZZ_CHECK(ini.SectionExists(section), section);
        QStringList keys, values;
        ini.ReadSection(section, keys);
        ini.ReadSectionValues(section, values);
        FUZZ_CHECK(keys.size() == values.size(), section);
        if (keys.size() > MaxKeys)
            keys.resize(MaxKeys);
        bool numbers = true;
        for (const QString& key : keys) {
            if (key.isEmpty())
                continue;
            // Every listed key has a value, the one of its first line.
            const QString missing = QStringLiteral("\x01missing");
            const QString value = ini.ReadString(section, key, missing);
            FUZZ_CHECK(value != missing, section + QLatin1Char('/') + key);
            // The numbers are read from the same value by the same code for every key; the first
            // key of a section is enough, and keeps an execution cheap.
            if (numbers) {
                ini.ReadInteger(section, key, -1);
                ini.ReadInt64(section, key, -1);
                ini.ReadBool(section, key, false);
                numbers = false;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QStringList lines = DecodeTextLines(FileBytes(data[0], reinterpret_cast<const char*>(data + 1), size - 1));
    for (const QString& line : lines)
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')), line);

    ReadEverything(TIniLines(lines));
    return 0;
}
