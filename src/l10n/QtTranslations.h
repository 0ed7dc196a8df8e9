#pragma once
// Qt's own texts (the standard buttons of message boxes, the texts of its dialogs) in the
// language a run uses. Debian ships them as .qm files of qt6-translations-l10n.
#include <QLocale>
#include <QString>

// The locale a language file's name stands for: an English language name as the files are
// named ("German", "French", "ChineseTraditional", "Portuguese (Brazil)"), or a locale code
// ("de", "pt_BR"). QLocale::C when the name says nothing Qt knows.
QLocale LocaleOfLanguage(const QString& name);

// Installs Qt's translations for `locale` into the running application, replacing those
// installed before; English, C, or a language without Qt translations on the machine leaves
// Qt's texts in English. Answers whether a translation is installed now. Without an
// application object it does nothing.
bool UseQtTranslations(const QLocale& locale);
