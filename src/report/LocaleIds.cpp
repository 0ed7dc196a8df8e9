/*
 * Maps POSIX locale names to 16-bit language ids from a fixed table. On first use the table is
 * loaded into two hashes: one keyed by full name, the other by bare language, keeping that
 * language's first row. LanguageIdFromLocaleName normalises the name and strips the codeset and
 * modifier. It then tries the full name with the modifier, the full name alone, and finally the
 * language alone.
 */
#include "report/LocaleIds.h"

#include <QHash>

namespace {

struct LocaleId {
    const char* name;
    std::uint16_t id;
};

// The first row of each language is its main territory, used for a bare language name and
// for territories not listed.
const LocaleId kLocaleIds[] = {
    { "ar_SA", 0x0401 }, { "ar_IQ", 0x0801 }, { "ar_EG", 0x0C01 }, { "ar_LY", 0x1001 },
    { "ar_DZ", 0x1401 }, { "ar_MA", 0x1801 }, { "ar_TN", 0x1C01 }, { "ar_OM", 0x2001 },
    { "ar_YE", 0x2401 }, { "ar_SY", 0x2801 }, { "ar_JO", 0x2C01 }, { "ar_LB", 0x3001 },
    { "ar_KW", 0x3401 }, { "ar_AE", 0x3801 }, { "ar_BH", 0x3C01 }, { "ar_QA", 0x4001 },
    { "bg_BG", 0x0402 },
    { "ca_ES", 0x0403 },
    { "zh_CN", 0x0804 }, { "zh_TW", 0x0404 }, { "zh_HK", 0x0C04 }, { "zh_SG", 0x1004 },
    { "zh_MO", 0x1404 },
    { "cs_CZ", 0x0405 },
    { "da_DK", 0x0406 },
    { "de_DE", 0x0407 }, { "de_CH", 0x0807 }, { "de_AT", 0x0C07 }, { "de_LU", 0x1007 },
    { "de_LI", 0x1407 },
    { "el_GR", 0x0408 },
    { "en_US", 0x0409 }, { "en_GB", 0x0809 }, { "en_AU", 0x0C09 }, { "en_CA", 0x1009 },
    { "en_NZ", 0x1409 }, { "en_IE", 0x1809 }, { "en_ZA", 0x1C09 }, { "en_JM", 0x2009 },
    { "en_BZ", 0x2809 }, { "en_TT", 0x2C09 }, { "en_ZW", 0x3009 }, { "en_PH", 0x3409 },
    { "en_IN", 0x4009 }, { "en_MY", 0x4409 }, { "en_SG", 0x4809 },
    { "es_ES", 0x0C0A }, { "es_MX", 0x080A }, { "es_GT", 0x100A }, { "es_CR", 0x140A },
    { "es_PA", 0x180A }, { "es_DO", 0x1C0A }, { "es_VE", 0x200A }, { "es_CO", 0x240A },
    { "es_PE", 0x280A }, { "es_AR", 0x2C0A }, { "es_EC", 0x300A }, { "es_CL", 0x340A },
    { "es_UY", 0x380A }, { "es_PY", 0x3C0A }, { "es_BO", 0x400A }, { "es_SV", 0x440A },
    { "es_HN", 0x480A }, { "es_NI", 0x4C0A }, { "es_PR", 0x500A }, { "es_US", 0x540A },
    { "fi_FI", 0x040B },
    { "fr_FR", 0x040C }, { "fr_BE", 0x080C }, { "fr_CA", 0x0C0C }, { "fr_CH", 0x100C },
    { "fr_LU", 0x140C }, { "fr_MC", 0x180C },
    { "he_IL", 0x040D }, { "iw_IL", 0x040D },
    { "hu_HU", 0x040E },
    { "is_IS", 0x040F },
    { "it_IT", 0x0410 }, { "it_CH", 0x0810 },
    { "ja_JP", 0x0411 },
    { "ko_KR", 0x0412 },
    { "nl_NL", 0x0413 }, { "nl_BE", 0x0813 },
    { "nb_NO", 0x0414 }, { "no_NO", 0x0414 }, { "nn_NO", 0x0814 },
    { "pl_PL", 0x0415 },
    { "pt_BR", 0x0416 }, { "pt_PT", 0x0816 },
    { "ro_RO", 0x0418 },
    { "ru_RU", 0x0419 },
    { "hr_HR", 0x041A }, { "bs_BA", 0x141A },
    { "sr_RS", 0x0C1A }, { "sr_RS@latin", 0x081A }, { "sr_ME", 0x0C1A },
    { "sk_SK", 0x041B },
    { "sq_AL", 0x041C },
    { "sv_SE", 0x041D }, { "sv_FI", 0x081D },
    { "th_TH", 0x041E },
    { "tr_TR", 0x041F },
    { "ur_PK", 0x0420 },
    { "id_ID", 0x0421 },
    { "uk_UA", 0x0422 },
    { "be_BY", 0x0423 },
    { "sl_SI", 0x0424 },
    { "et_EE", 0x0425 },
    { "lv_LV", 0x0426 },
    { "lt_LT", 0x0427 },
    { "fa_IR", 0x0429 },
    { "vi_VN", 0x042A },
    { "hy_AM", 0x042B },
    { "eu_ES", 0x042D },
    { "mk_MK", 0x042F },
    { "af_ZA", 0x0436 },
    { "ka_GE", 0x0437 },
    { "hi_IN", 0x0439 },
    { "ms_MY", 0x043E },
    { "kk_KZ", 0x043F },
    { "sw_KE", 0x0441 },
    { "bn_IN", 0x0445 },
    { "ta_IN", 0x0449 },
    { "te_IN", 0x044A },
    { "ml_IN", 0x044C },
    { "mr_IN", 0x044E },
    { "gl_ES", 0x0456 },
};

struct Tables {
    QHash<QString, std::uint16_t> byName;      // "de_CH", "sr_RS@latin"
    QHash<QString, std::uint16_t> byLanguage;  // "de" -> its main territory
};

const Tables& GetTables()
{
    // Built once on the first call as a function-local static, whose initialisation C++ guarantees
    // to run only once even with concurrent callers.
    static const Tables tables = [] {
        Tables t;
        for (const LocaleId& row : kLocaleIds) {
            const QString name = QString::fromLatin1(row.name);
            t.byName.insert(name, row.id);
            // For "sr_RS@latin" the language is "sr"; because "sr_RS" comes earlier, it stays sr's
            // main territory.
            const QString language = name.section(QLatin1Char('_'), 0, 0);
            // Only the first row of a language is kept. So "zh" maps to zh_CN's 0x0804 even though
            // zh_TW's id is lower; the row order decides, not the id.
            if (!t.byLanguage.contains(language))
                t.byLanguage.insert(language, row.id);
        }
        return t;
    }();
    return tables;
}

} // namespace

std::uint16_t LanguageIdFromLocaleName(const QString& name)
{
    // " de-ch.UTF-8 " becomes "de_ch", which gives language "de" and territory "CH" and finds
    // 0x0807.
    QString text = name.trimmed();
    QString modifier;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        // The modifier keeps its "@" and is lowercased, so "sr_RS@Latin" looks up "sr_RS@latin"
        // and gives 0x081A.
        modifier = text.mid(at).toLower();
        text.truncate(at);
    }
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        text.truncate(dot);
    text.replace(QLatin1Char('-'), QLatin1Char('_'));

    const QString language = text.section(QLatin1Char('_'), 0, 0).toLower();
    const QString territory = text.section(QLatin1Char('_'), 1, 1).toUpper();
    // Only names such as "_US" or "@latin" end here. "C" and "POSIX" do have a language part, but
    // it has no row, so they reach 0 at the end.
    if (language.isEmpty())
        return 0;

    const Tables& t = GetTables();
    const QString full = language + QLatin1Char('_') + territory;
    // An unknown territory falls back to the language, so "de_BR" gives de_DE's 0x0407.
    // "sr_ME@latin" has no row of its own and takes "sr_ME", 0x0C1A.
    if (!territory.isEmpty()) {
        if (!modifier.isEmpty() && t.byName.contains(full + modifier))
            return t.byName.value(full + modifier);
        if (t.byName.contains(full))
            return t.byName.value(full);
    }
    // A bare "pt" gives pt_BR's 0x0416, the first pt row.
    return t.byLanguage.value(language, 0);
}
