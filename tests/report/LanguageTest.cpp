/*
 * Checks how the report language is chosen. GetUILanguageId asks an ILanguageSource in turn for
 * the user UI language, the system UI language, a hex locale setting and the system LCID, and
 * takes the first usable answer. ReportLanguageNameForId maps that id to the name sent in reports.
 * TPosixLanguageSource answers these questions from environment variables and locale files. The
 * fakes below answer them directly so each step can be reached.
 */
#include "report/LocaleIds.h"
#include "report/PosixLanguageSource.h"
#include "report/ReportLanguage.h"
#include "report/UILanguage.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cctype>
#include <stdexcept>

namespace {

// Returns the four answers it was built with, so a test can choose which fallback step is reached.
class FakeLanguageSource : public ILanguageSource {
public:
    FakeLanguageSource(std::uint16_t user, std::uint16_t system, std::optional<QString> setting,
                       std::uint32_t lcid)
        : m_user(user), m_system(system), m_setting(std::move(setting)), m_lcid(lcid)
    {
    }
    std::uint16_t UserDefaultUILanguage() const override { return m_user; }
    std::uint16_t SystemDefaultUILanguage() const override { return m_system; }
    std::optional<QString> LocaleSettingText() const override { return m_setting; }
    std::uint32_t SystemDefaultLCID() const override { return m_lcid; }

private:
    std::uint16_t m_user;
    std::uint16_t m_system;
    std::optional<QString> m_setting;
    std::uint32_t m_lcid;
};

// Throws from the user language and the locale setting, to check that a failing source ends in
// English and a failed setting reads as 0.
class FailingLanguageSource : public FakeLanguageSource {
public:
    FailingLanguageSource() : FakeLanguageSource(0, 0, std::nullopt, 0) {}
    std::uint16_t UserDefaultUILanguage() const override { throw std::runtime_error("no answer"); }
    std::optional<QString> LocaleSettingText() const override { throw std::runtime_error("no answer"); }
};

struct NameCase {
    std::uint16_t id;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << std::hex << c.id; }

class ReportLanguageNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReportLanguageNameTest, MapsTheId)
{
    EXPECT_EQ(ReportLanguageNameForId(GetParam().id), QString::fromLatin1(GetParam().name));
    // The same through the user's language.
    EXPECT_EQ(GetReportLanguageName(FakeLanguageSource(GetParam().id, 0x0407, QStringLiteral("0411"), 0x0416)),
              QString::fromLatin1(GetParam().name));
}

// Mapping is by full id, not by language alone: 0x0407 is German but 0x0807 is English, and 0x0C0A
// is Spanish but 0x040A is English. Ids such as 0x041A and 0x0422 also give English.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportLanguageNameTest,
    ::testing::Values(
        NameCase{ 0x0409, "English" }, NameCase{ 0x0809, "English" }, NameCase{ 0x0C09, "English" },
        NameCase{ 0x4009, "English" }, NameCase{ 0x7C09, "English" },
        NameCase{ 0x0C0A, "Spanish" }, NameCase{ 0x040A, "English" }, NameCase{ 0x080A, "English" },
        NameCase{ 0x2C0A, "English" }, NameCase{ 0x0807, "English" }, NameCase{ 0x0407, "German" },
        NameCase{ 0x1004, "ChineseTrad" }, NameCase{ 0x0404, "ChineseTrad" }, NameCase{ 0x1028, "ChineseTrad" },
        NameCase{ 0x0804, "ChineseSimp" }, NameCase{ 0x0401, "Arabic" }, NameCase{ 0x4001, "Arabic" },
        NameCase{ 0x4401, "English" }, NameCase{ 0x0402, "Bulgarian" }, NameCase{ 0x0405, "Czech" },
        NameCase{ 0x0406, "Danish" }, NameCase{ 0x0408, "Greek" }, NameCase{ 0x040B, "Finnish" },
        NameCase{ 0x040C, "French" }, NameCase{ 0x180C, "French" }, NameCase{ 0x1C0C, "English" },
        NameCase{ 0x040D, "Hebrew" }, NameCase{ 0x040E, "Hungarian" }, NameCase{ 0x0410, "Italiano" },
        NameCase{ 0x0810, "English" }, NameCase{ 0x0411, "Japanese" }, NameCase{ 0x0412, "Korean" },
        NameCase{ 0x0413, "Dutch" }, NameCase{ 0x0414, "Norwegian" }, NameCase{ 0x0814, "English" },
        NameCase{ 0x0415, "Polish" }, NameCase{ 0x0416, "Portuguese_BR" }, NameCase{ 0x0816, "Portuguese_PT" },
        NameCase{ 0x0418, "Romanian" }, NameCase{ 0x0419, "Russian" }, NameCase{ 0x041B, "Slovak" },
        NameCase{ 0x041C, "Albanian" }, NameCase{ 0x041D, "Swedish" }, NameCase{ 0x081D, "Swedish" },
        NameCase{ 0x041F, "Turkish" }, NameCase{ 0x0424, "Slovenian" }, NameCase{ 0x042A, "Vietnamese" },
        NameCase{ 0x044C, "Malayalam" }, NameCase{ 0x081A, "Srpski" }, NameCase{ 0x0C1A, "Srpski" },
        NameCase{ 0x041A, "English" }, NameCase{ 0x0422, "English" }),
    [](const auto& info) {
        // Test names are the id as four lower-case hex digits, as in id_0c0a.
        return QStringLiteral("id_%1").arg(info.param.id, 4, 16, QLatin1Char('0')).toStdString();
    });

struct FallbackCase {
    const char* name;
    std::uint16_t user;
    std::uint16_t system;
    std::optional<QString> setting;
    std::uint32_t lcid;
    std::uint16_t id;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class UILanguageFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(UILanguageFallbackTest, TakesTheFirstUsableAnswer)
{
    const FallbackCase& c = GetParam();
    EXPECT_EQ(GetUILanguageId(FakeLanguageSource(c.user, c.system, c.setting, c.lcid)), c.id);
}

// User and system ids of 0, 0x0400, 0x0800 and 0x1400 are passed over. The setting text is hex of
// at most eight digits, and only its low 16 bits count, so 00010411 gives 0x0411. Text that is not
// hex, empty or nine digits long falls through to the LCID, whose low 16 bits are also taken, so
// 0x00010407 gives 0x0407.
INSTANTIATE_TEST_SUITE_P(
    Steps, UILanguageFallbackTest,
    ::testing::Values(
        FallbackCase{ "user", 0x0407, 0x0419, QStringLiteral("00000411"), 0x0416, 0x0407 },
        FallbackCase{ "user_neutral_system_russian", 0x0400, 0x0419, QStringLiteral("00000411"), 0x0416, 0x0419 },
        FallbackCase{ "user_0800_system", 0x0800, 0x0405, std::nullopt, 0x0416, 0x0405 },
        FallbackCase{ "both_zero_setting_japanese", 0, 0, QStringLiteral("00000411"), 0x0416, 0x0411 },
        FallbackCase{ "both_neutral_setting_japanese", 0x1400, 0x0400, QStringLiteral("00000411"), 0x0416, 0x0411 },
        FallbackCase{ "setting_lower_case_hex", 0, 0, QStringLiteral("0000040c"), 0x0416, 0x040C },
        FallbackCase{ "setting_low_16_bits", 0, 0, QStringLiteral("00010411"), 0x0416, 0x0411 },
        FallbackCase{ "setting_not_hex", 0, 0, QStringLiteral("ja_JP"), 0x0416, 0x0416 },
        FallbackCase{ "setting_empty", 0, 0, QString(), 0x0416, 0x0416 },
        FallbackCase{ "setting_too_long", 0, 0, QStringLiteral("100000411"), 0x0416, 0x0416 },
        FallbackCase{ "setting_unreadable", 0, 0, std::nullopt, 0x00010407, 0x0407 },
        // A neutral id from the setting is kept: only 0 goes on to the system default.
        FallbackCase{ "setting_neutral_kept", 0, 0, QStringLiteral("00000400"), 0x0416, 0x0400 },
        FallbackCase{ "system_zero_user_zero_all_zero", 0, 0, std::nullopt, 0, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetReportLanguageName, EdgeCasesThroughTheFallBack)
{
    // A neutral user id falls to the system id, zero ids fall to the setting, and an unparseable
    // setting falls to the LCID; each result is then named.
    EXPECT_EQ(GetReportLanguageName(FakeLanguageSource(0x0400, 0x0419, std::nullopt, 0x0409)), QStringLiteral("Russian"));
    EXPECT_EQ(GetReportLanguageName(FakeLanguageSource(0, 0, QStringLiteral("00000411"), 0x0409)), QStringLiteral("Japanese"));
    EXPECT_EQ(GetReportLanguageName(FakeLanguageSource(0, 0, QStringLiteral("xyz"), 0x0407)), QStringLiteral("German"));
}

TEST(GetReportLanguageName, AnyFailureGivesEnglish)
{
    // A throw from the source gives English for the name and 0 for the locale setting id.
    EXPECT_EQ(GetReportLanguageName(FailingLanguageSource()), QStringLiteral("English"));
    EXPECT_EQ(ReadLocaleRegistryId(FailingLanguageSource()), 0);
}

TEST(ParseHexNumber, Cases)
{
    // Up to eight hex digits are read and leading blanks are allowed. Trailing blanks, a 0x
    // prefix, a sign, a ninth digit, non-hex letters and blank text are refused.
    EXPECT_EQ(ParseHexNumber(QStringLiteral("00000409")), 0x0409u);
    EXPECT_EQ(ParseHexNumber(QStringLiteral("  1A")), 0x1Au);
    EXPECT_EQ(ParseHexNumber(QStringLiteral("FFFFFFFF")), 0xFFFFFFFFu);
    for (const char* bad : { "", " ", "12G", "0x10", "123456789", "1A ", "-1" })
        EXPECT_FALSE(ParseHexNumber(QString::fromLatin1(bad))) << bad;
}

struct LocaleNameCase {
    const char* name;
    std::uint16_t id;
};

void PrintTo(const LocaleNameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class LocaleNameTest : public ::testing::TestWithParam<LocaleNameCase> {};

TEST_P(LocaleNameTest, MapsToLanguageId)
{
    EXPECT_EQ(LanguageIdFromLocaleName(QString::fromLatin1(GetParam().name)), GetParam().id) << GetParam().name;
}

// Names are a language, an optional _ or - with a territory, an optional .codeset and an optional
// @modifier. An unknown territory falls back to the language's id, so de_XX gives 0x0407. A bare
// language has its own default (es 0x0C0A, zh 0x0804, pt 0x0416). sr takes 0x081A only with
// @latin. C, POSIX, empty, unknown or language-less names give 0.
INSTANTIATE_TEST_SUITE_P(
    Names, LocaleNameTest,
    ::testing::Values(
        LocaleNameCase{ "de_DE.UTF-8", 0x0407 }, LocaleNameCase{ "de_CH", 0x0807 },
        LocaleNameCase{ "de", 0x0407 }, LocaleNameCase{ "de_XX.UTF-8", 0x0407 },
        LocaleNameCase{ "es", 0x0C0A }, LocaleNameCase{ "es_MX.UTF-8", 0x080A },
        LocaleNameCase{ "zh_TW.Big5", 0x0404 }, LocaleNameCase{ "zh_SG", 0x1004 },
        LocaleNameCase{ "zh", 0x0804 }, LocaleNameCase{ "en-GB", 0x0809 },
        LocaleNameCase{ "pt_BR", 0x0416 }, LocaleNameCase{ "pt", 0x0416 },
        LocaleNameCase{ "pt_PT.ISO-8859-1", 0x0816 }, LocaleNameCase{ "sr_RS@latin", 0x081A },
        LocaleNameCase{ "sr_RS.UTF-8@latin", 0x081A }, LocaleNameCase{ "sr_RS", 0x0C1A },
        LocaleNameCase{ "ja_JP.eucJP", 0x0411 }, LocaleNameCase{ "C", 0 },
        LocaleNameCase{ "C.UTF-8", 0 }, LocaleNameCase{ "POSIX", 0 }, LocaleNameCase{ "", 0 },
        LocaleNameCase{ "xx_YY", 0 }, LocaleNameCase{ "_DE", 0 }),
    [](const auto& info) {
        // Characters other than letters and digits become underscores, and the n and index prefix
        // keep names non-empty and unique, as for the empty name n20_.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return "n" + std::to_string(info.index) + "_" + name;
    });

// The POSIX answers, from the environment and locale files of the test's own.
class PosixLanguageSourceTest : public ::testing::Test {
protected:
    // Clears the four variables that decide the user language so none leaks in from the machine
    // running the tests; the environment test calls it again between cases.
    void SetUp() override
    {
        for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
            env.Unset(name);
    }
    // Writes a file in the temporary folder and returns its path; a failed open is reported
    // without stopping the test.
    QString File(const char* name, const QByteArray& text)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // A path in the folder that is never created.
    QString Missing() const { return dir.filePath(QStringLiteral("missing")); }

    ScopedEnv env;
    QTemporaryDir dir;
};

TEST_F(PosixLanguageSourceTest, UserLanguageFromTheEnvironment)
{
    // Both file lists name only a missing file, so only the environment decides.
    const TPosixLanguageSource source({ Missing() }, { Missing() });
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        std::uint16_t id;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG, and LC_ALL=C gives 0 even with LANG set.
    // LANGUAGE is a colon list whose first usable entry wins over LANG, so xx:pt_BR:pt gives
    // 0x0416. A LANGUAGE with no usable entry falls back to LANG.
    const Case cases[] = {
        { {}, 0 },
        { { { "LANG", "de_DE.UTF-8" } }, 0x0407 },
        { { { "LANG", "de_DE.UTF-8" }, { "LC_MESSAGES", "fr_CA.UTF-8" } }, 0x0C0C },
        { { { "LC_MESSAGES", "fr_CA.UTF-8" }, { "LC_ALL", "ru_RU.UTF-8" } }, 0x0419 },
        { { { "LC_ALL", "C" }, { "LANG", "de_DE.UTF-8" } }, 0 },
        { { { "LANGUAGE", "xx:pt_BR:pt" }, { "LANG", "en_US.UTF-8" } }, 0x0416 },
        { { { "LANGUAGE", "xx" }, { "LANG", "ja_JP.UTF-8" } }, 0x0411 },
    };
    for (const Case& c : cases) {
        // Clears what the previous case set before the next one is applied.
        SetUp();
        for (const auto& [name, value] : c.vars)
            env.Set(name, QString::fromLatin1(value));
        EXPECT_EQ(source.UserDefaultUILanguage(), c.id) << c.vars.size();
    }
}

TEST_F(PosixLanguageSourceTest, SystemLanguageFromTheFirstLocaleFileThatExists)
{
    // Comment lines and other keys are skipped and the quotes around the value are removed; the
    // second file uses an export prefix and single quotes.
    const QString ru = File("default-locale", "# set by the installer\nLANG=\"ru_RU.UTF-8\"\nLC_TIME=de_DE.UTF-8\n");
    const QString ja = File("locale.conf", "export LANG='ja_JP.UTF-8'\n");
    // The first file in the list that exists wins; no existing file gives 0.
    EXPECT_EQ(TPosixLanguageSource({ ru, ja }, {}).SystemDefaultUILanguage(), 0x0419);
    EXPECT_EQ(TPosixLanguageSource({ Missing(), ja }, {}).SystemDefaultUILanguage(), 0x0411);
    EXPECT_EQ(TPosixLanguageSource({ Missing() }, {}).SystemDefaultUILanguage(), 0);
    const QString messages = File("messages", "LANG=ru_RU.UTF-8\nLC_MESSAGES=pl_PL.UTF-8\n");
    // LC_MESSAGES in the file wins over LANG, giving Polish 0x0415.
    EXPECT_EQ(TPosixLanguageSource({ messages }, {}).SystemDefaultUILanguage(), 0x0415);
}

TEST_F(PosixLanguageSourceTest, LocaleSettingFromTheConfigurationFile)
{
    // The configuration file's locale comes back as eight hex digits, and LC_CTYPE wins over LANG.
    // A C locale or an empty file gives empty text; only a missing file gives no answer at all.
    EXPECT_EQ(TPosixLanguageSource({}, { File("a", "LANG=ja_JP.UTF-8\n") }).LocaleSettingText(),
              QStringLiteral("00000411"));
    EXPECT_EQ(TPosixLanguageSource({}, { File("b", "LANG=en_US.UTF-8\nLC_CTYPE=zh_TW.UTF-8\n") }).LocaleSettingText(),
              QStringLiteral("00000404"));
    EXPECT_EQ(TPosixLanguageSource({}, { File("c", "LANG=C.UTF-8\n") }).LocaleSettingText(), QString());
    EXPECT_EQ(TPosixLanguageSource({}, { File("d", "") }).LocaleSettingText(), QString());
    EXPECT_EQ(TPosixLanguageSource({}, { Missing() }).LocaleSettingText(), std::nullopt);
}

TEST_F(PosixLanguageSourceTest, FallBackThroughEveryStep)
{
    // User and system locales are C, so both language ids are 0 and the configuration file
    // decides.
    env.Set("LANG", QStringLiteral("C.UTF-8"));
    const QString neutral = File("default-locale", "LANG=C.UTF-8\n");
    EXPECT_EQ(GetReportLanguageName(TPosixLanguageSource({ neutral }, { File("locale.conf", "LANG=ja_JP.UTF-8\n") })),
              QStringLiteral("Japanese"));
    // A locale without a language id in the configuration file: the system default.
    EXPECT_EQ(GetUILanguageId(TPosixLanguageSource({ neutral }, { File("other.conf", "LANG=C\n") })), 0x0409);
    // With both files missing and LANG set to C, the name is English.
    EXPECT_EQ(GetReportLanguageName(TPosixLanguageSource({ Missing() }, { Missing() })), QStringLiteral("English"));

    // LANGUAGE is used even though LANG is C.UTF-8, giving Spanish.
    env.Set("LANGUAGE", QStringLiteral("es_ES"));
    EXPECT_EQ(GetReportLanguageName(TPosixLanguageSource({ Missing() }, { Missing() })), QStringLiteral("Spanish"));
}

} // namespace
