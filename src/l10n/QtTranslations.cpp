/*
 * Turns a language file's name into a QLocale and installs Qt's own qtbase translation for it.
 * LocaleOfLanguage tries the name as a locale code first, then as an English language name.
 * UseQtTranslations keeps one translator across calls: it reuses it for a repeated locale and
 * removes it before loading any other.
 */
#include "QtTranslations.h"

#include "platform/Trace.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace {

// Keeps only the letters, lower-cased, so "Portuguese (Brazil)" becomes "portuguesebrazil" and
// spaces or brackets never spoil a match.
QString LettersOnly(const QString& text)
{
    QString letters;
    for (const QChar c : text)
        if (c.isLetter())
            letters += c.toLower();
    return letters;
}

} // namespace

QLocale LocaleOfLanguage(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QLocale::c();
    // A code first: "de", "de_DE", "pt-BR".
    if (trimmed.size() <= 6 && !trimmed.contains(QLatin1Char(' '))) {
        const QLocale byCode(trimmed);
        if (byCode.language() != QLocale::C)
            return byCode;
    }
    // Otherwise the longest English language name the file's name begins with; what follows
    // may name the script or the country.
    const QString letters = LettersOnly(trimmed);
    QLocale::Language best = QLocale::AnyLanguage;
    qsizetype bestLength = 0;
    // Starting at Abkhazian leaves AnyLanguage and C out, and keeping the longest match lets a
    // longer English name beat a shorter one that is its prefix.
    for (int l = QLocale::Abkhazian; l <= QLocale::LastLanguage; ++l) {
        const QString english = LettersOnly(QLocale::languageToString(QLocale::Language(l)));
        if (english.size() > bestLength && letters.startsWith(english)) {
            best = QLocale::Language(l);
            bestLength = english.size();
        }
    }
    if (best == QLocale::AnyLanguage)
        return QLocale::c();
    const QString rest = letters.mid(bestLength);
    // For "ChineseTraditional" the rest after "chinese" is "traditional", which starts with
    // "trad", so the result is traditional script for Taiwan.
    if (best == QLocale::Chinese)
        return rest.startsWith(QLatin1String("trad")) || rest.contains(QLatin1String("taiwan"))
                || rest.contains(QLatin1String("hongkong"))
            ? QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)
            : QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    if (best == QLocale::Portuguese && rest.contains(QLatin1String("bra")))
        return QLocale(QLocale::Portuguese, QLocale::Brazil);
    return QLocale(best);
}

bool UseQtTranslations(const QLocale& locale)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // One translator for the whole application, owned by it.
    static QPointer<QTranslator> installed;
    static QString installedFor;
    const QString wanted = locale.language() == QLocale::C || locale.language() == QLocale::English ? QString() : locale.name();
    // A repeated locale reuses the translator, unless it was deleted meanwhile and the QPointer
    // went null.
    if (installed && wanted == installedFor)
        return true;
    // The old translator goes first, so a failed load below leaves Qt's texts in English, not in
    // the previous language.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installedFor.clear();
    }
    if (wanted.isEmpty())
        return false;
    auto translator = std::make_unique<QTranslator>(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        Trace(QStringLiteral("No Qt translation for ") + wanted + QStringLiteral(" in ") + folder);
        return false;
    }
    Trace(QStringLiteral("Qt translation: ") + translator->filePath());
    QCoreApplication::installTranslator(translator.get());
    installed = translator.release();
    installedFor = wanted;
    return true;
}
