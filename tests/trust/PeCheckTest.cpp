/*
 * Checks CheckValidPE on files built per case in a fresh TestFolders. The answer is 0 for refused,
 * 1 for an executable and 2 for a DLL. TraceCapture records the debug channel during the call.
 * Each case expects either exactly one "CheckValidPE: n" line or complete silence. For example,
 * codeSize 0xE00 puts the code at 0x200 and ends the image at 0x200 + 0xE00 = 4096 bytes, which is
 * accepted. Dropping one byte gives 4095, which is refused without a trace.
 */
#include "PeWriter.h"
#include "support/TestEnv.h"
#include "support/TraceCapture.h"
#include "trust/PeCheck.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

struct PeCheckCase {
    const char* name;
    // Builds the file in `folder` and answers its path.
    QString (*make)(const TestFolders& folder);
    int expected;
    // The debug-channel line, or null when the check must stay silent.
    const char* trace;
};

// Every case writes image.exe; a failed write is reported but the case still runs.
QString Write(const TestFolders& folder, const QByteArray& bytes)
{
    const QString path = folder.Path(QStringLiteral("image.exe"));
    EXPECT_TRUE(TestFolders::WriteAll(path, bytes));
    return path;
}

// Takes the image by value and overwrites the little-endian header offset at 0x3c in that copy.
QByteArray WithHeaderOffset(QByteArray bytes, quint32 offset)
{
    qToLittleEndian(offset, bytes.data() + 0x3c);
    return bytes;
}

const PeCheckCase Cases[] = {
    {"Missing", [](const TestFolders& f) { return f.Path(QStringLiteral("absent.exe")); }, 0, nullptr},
    {"ShorterThan4096",
     [](const TestFolders& f) { return Write(f, WritePe({.codeSize = 0xE00}).left(4095)); }, 0, nullptr},
    {"Exactly4096Exe", [](const TestFolders& f) { return Write(f, WritePe({.codeSize = 0xE00})); }, 1, "CheckValidPE: 1"},
    {"Exe32", [](const TestFolders& f) { return Write(f, WritePe({})); }, 1, "CheckValidPE: 1"},
    {"Exe64", [](const TestFolders& f) { return Write(f, WritePe({.pe32Plus = true})); }, 1, "CheckValidPE: 1"},
    {"Dll32", [](const TestFolders& f) { return Write(f, WritePe({.dll = true})); }, 2, "CheckValidPE: 2"},
    {"Dll64", [](const TestFolders& f) { return Write(f, WritePe({.pe32Plus = true, .dll = true})); }, 2, "CheckValidPE: 2"},
    {"NoMz",
     [](const TestFolders& f) {
         QByteArray b = WritePe({});
         b[0] = 'Z';
         return Write(f, b);
     },
     0, nullptr},
    {"NoPeSignature",
     [](const TestFolders& f) {
         QByteArray b = WritePe({});
         // PeHeaderOffset + 1 is the 'E' of "PE".
         b[PeHeaderOffset + 1] = 'X';
         return Write(f, b);
     },
     0, nullptr},
    {"HeaderOffsetPastEnd", [](const TestFolders& f) { return Write(f, WithHeaderOffset(WritePe({}), 0x100000)); }, 0,
     "CheckValidPE: 0"},
    {"HeadersCutByEnd",
     [](const TestFolders& f) {
         const QByteArray b = WritePe({});
         // The header offset lies 100 bytes before the end, so the headers start inside the file
         // but run past it.
         return Write(f, WithHeaderOffset(b, quint32(b.size() - 100)));
     },
     0, "CheckValidPE: 0"},
    {"HeaderOffsetHuge", [](const TestFolders& f) { return Write(f, WithHeaderOffset(WritePe({}), 0xFFFFFFF0u)); }, 0,
     "CheckValidPE: 0"},
    // A folder exists but cannot be read as a file.
    {"Folder",
     [](const TestFolders& f) {
         const QString path = f.Path(QStringLiteral("folder.exe"));
         // Writing a file inside the path makes the path itself a folder.
         TestFolders::WriteAll(path + QStringLiteral("/inside"), "x");
         return path;
     },
     0, "CheckValidPE: 0"},
};

class PeCheckTest : public ::testing::TestWithParam<PeCheckCase> {};

TEST_P(PeCheckTest, AnswersAndTraces)
{
    const PeCheckCase& c = GetParam();
    TestFolders folder;
    const QString path = c.make(folder);
    // Created after the file is made, so only lines from the check itself are captured.
    TraceCapture capture;
    EXPECT_EQ(CheckValidPE(path), c.expected);
    const QStringList lines = capture.Lines();
    if (c.trace)
        EXPECT_EQ(lines, QStringList{QString::fromLatin1(c.trace)});
    else
        EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, PeCheckTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
