#pragma once
// The language files of a program: ini-format text files named after their language
// (English.lng, German.lng, ...). One section, Prefix + "_M", holds the message texts; one
// section per form, Prefix + "_" + the form's object name, holds the captions, hints, items and
// column titles of the form's widgets under keys such as "lbl_Cancel.Caption",
// "ImgNote.Hint", "cmbKind.Items[0].Caption" and "lvFiles.Columns[1].Caption".
#include "common/ExtIniFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

class QObject;

class TLanguage {
public:
    // `prefix` names the sections this program reads. No file is loaded yet, and the folder is
    // the program's folder + "/Language" until a scan names another.
    explicit TLanguage(const QString& prefix);

    QString Prefix() const { return m_prefix; }
    QString LanguageDir() const { return m_languageDir; }
    // Index in Languages() of the loaded language; -1 while none is loaded.
    int LanguageIndex() const { return m_languageIndex; }
    QStringList Languages() const { return m_languages; }
    QStringList DisplayNames() const { return m_displayNames; }
    // The path of the file whose texts are loaded; empty while none is.
    QString LoadedFile() const { return m_loadedFile; }

    // Lists the folder's *.lng files (any case, sorted by name ignoring case), appending to
    // Languages and DisplayNames ([Main] DisplayName, by default the language name). Each file
    // is loaded in turn, so the last one found stays loaded (and Qt's own texts follow it). Nothing is cleared first: a second
    // scan lists every language again.
    void ScanLanguages(const QString& folder);

    // Loads the named language (case does not matter), or English when the name is not listed
    // or has no file. In a GUI program Qt's own texts follow (see UseQtTranslations). When English cannot be had either, or the file cannot be read, the
    // language loaded before stays and the answer is false.
    bool LoadLanguage(const QString& name);

    // A message text of the loaded language, even an empty one; `def` when the key is missing.
    QString GetText(const QString& key, const QString& def) const;
    // Any value of the loaded file, or `def`.
    QString ReadText(const QString& section, const QString& key, const QString& def) const;

    // Sets the texts of the widgets and actions that `component` owns, and the window title when
    // `component` is a window, from its section; a missing key leaves a text as it is.
    void Translate(QObject* component) const;

    // Whether Translate also sets the captions and hints of TImageButton controls (one of the
    // programs wants this, the other leaves those buttons alone).
    void SetTranslateImageButtons(bool value) { m_translateImageButtons = value; }

private:
    bool LoadTexts(const QString& name);
    void FollowWithQt() const;
    QString LanguageFile(const QString& name) const;
    bool HasFile(const QString& name) const;
    int IndexOf(const QString& name) const;
    void TranslateOwned(QObject* object, const QString& section) const;

    QString m_prefix;
    QString m_languageDir;
    int m_languageIndex = -1;
    QStringList m_languages;
    QStringList m_displayNames;
    TExtIniFile m_langFile;
    QString m_loadedFile;
    QHash<QString, QString> m_messages; // lower-case key -> text, the first line of a key
    bool m_translateImageButtons = false;
};
