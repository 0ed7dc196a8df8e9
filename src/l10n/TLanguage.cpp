/*
 * Loads the texts of one language file at a time and puts them onto a form and its named children.
 * ScanLanguages lists a folder's .lng files and loads each one to read its display name.
 * LoadLanguage or LoadTexts picks a file, falling back to English, and caches the message section
 * that GetText answers from. Translate then reads captions and hints from the form's section.
 * After a successful load, Qt's own texts switch to the same language.
 */
#include "TLanguage.h"
#include "QtTranslations.h"

#include "common/Log.h"
#include "controls/TImageButton.h"
#include "controls/TImageNote.h"
#include "controls/TLabelNote.h"
#include "controls/TRdImageButton.h"
#include "platform/NoCasePath.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

const QString EnglishName = QStringLiteral("English");
const QString Extension = QStringLiteral(".lng");

// Indexed("cbLang", "Items", 2) gives "cbLang.Items[2].Caption", the key for the third entry of a
// list.
QString Indexed(const QString& name, const char* list, int i)
{
    return name + QLatin1Char('.') + QLatin1String(list) + QLatin1Char('[') + QString::number(i)
        + QStringLiteral("].Caption");
}

// The tab widget that shows `widget` as one of its pages, if any.
QTabWidget* TabOwner(QObject* widget)
{
    // A tab page's parent is the QTabWidget's internal QStackedWidget; the indexOf check makes
    // sure the widget really is one of its pages.
    auto* stack = qobject_cast<QStackedWidget*>(widget->parent());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parent()) : nullptr;
    return tabs && tabs->indexOf(static_cast<QWidget*>(widget)) >= 0 ? tabs : nullptr;
}

} // namespace

TLanguage::TLanguage(const QString& prefix)
    : m_prefix(prefix)
    , m_languageDir((QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath())
                    + QStringLiteral("/Language"))
{
}

QString TLanguage::LanguageFile(const QString& name) const
{
    return ResolveNoCase(m_languageDir + QLatin1Char('/') + name + Extension);
}

bool TLanguage::HasFile(const QString& name) const
{
    // Only a regular file: a pipe or a device of that name could block the reader for ever.
    return QFileInfo(LanguageFile(name)).isFile();
}

int TLanguage::IndexOf(const QString& name) const
{
    for (int i = 0; i < m_languages.size(); ++i)
        if (m_languages[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TLanguage::ScanLanguages(const QString& folder)
{
    m_languageDir = folder;
    while (m_languageDir.size() > 1 && m_languageDir.endsWith(QLatin1Char('/')))
        m_languageDir.chop(1);

    // Hidden and system files are listed too, sorted by name without regard to case, so
    // m_languages and m_displayNames come out in that order.
    const QStringList files = QDir(m_languageDir)
                                  .entryList({QStringLiteral("*") + Extension},
                                             QDir::Files | QDir::Hidden | QDir::System,
                                             QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        const QString name = file.left(file.size() - Extension.size());
        m_languages << name;
        // The entry is made current before loading. If LoadTexts falls back to English it moves
        // the index, and the comparison below then sees that this file was not the one loaded.
        m_languageIndex = m_languages.size() - 1;
        // A file that cannot be loaded still gets a display name of its own, so the two lists
        // stay paired and another language's name is never shown for it.
        const bool loaded = LoadTexts(name)
            && m_languages[m_languageIndex].compare(name, Qt::CaseInsensitive) == 0;
        // A loaded file supplies its Main.DisplayName, which defaults to the file name; a
        // German.lng without that key shows as "German".
        m_displayNames << (loaded ? ReadText(QStringLiteral("Main"), QStringLiteral("DisplayName"), name) : name);
    }
    FollowWithQt();
}

void TLanguage::FollowWithQt() const
{
    // Qt's own texts (the buttons of message boxes) follow the language of the run.
    if (m_languageIndex >= 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        UseQtTranslations(LocaleOfLanguage(m_languages.value(m_languageIndex)));
}

bool TLanguage::LoadLanguage(const QString& name)
{
    const bool loaded = LoadTexts(name);
    if (loaded)
        FollowWithQt();
    return loaded;
}

bool TLanguage::LoadTexts(const QString& name)
{
    QString wanted = name;
    // Unknown names and names whose file is gone both fall back to English. If English is missing
    // too, nothing is loaded and the previous texts stay.
    if (IndexOf(wanted) < 0 || !HasFile(wanted))
        wanted = EnglishName;
    const int index = IndexOf(wanted);
    if (index < 0 || !HasFile(wanted))
        return false;
    const QString path = LanguageFile(wanted);
    if (!m_langFile.LoadFromFile(path)) {
        WriteLog(QStringLiteral("Language file cannot be read: ") + path);
        return false;
    }
    // The current language changes only after a successful read, so a failed read keeps the
    // previous index and messages.
    m_languageIndex = index;
    m_loadedFile = path;
    m_messages.clear();
    QStringList lines;
    m_langFile.ReadSectionValues(m_prefix + QStringLiteral("_M"), lines);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=", or one beginning with it, has no key and is skipped. Keys are
        // lower-cased and the first of duplicate keys wins, so GetText matches in any case.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).toLower();
        if (!m_messages.contains(key))
            m_messages.insert(key, line.mid(eq + 1));
    }
    return true;
}

QString TLanguage::GetText(const QString& key, const QString& def) const
{
    const auto it = m_messages.constFind(key.toLower());
    return it == m_messages.constEnd() ? def : *it;
}

QString TLanguage::ReadText(const QString& section, const QString& key, const QString& def) const
{
    return m_langFile.ReadString(section, key, def);
}

void TLanguage::Translate(QObject* component) const
{
    if (!component || component->objectName().isEmpty())
        return;
    const QString name = component->objectName();
    const QString section = m_prefix + QLatin1Char('_') + name;
    const QString formKey = name + QStringLiteral(".Caption");
    // The section is the prefix, an underscore and the object name. When it holds a caption for
    // the component itself, only a top-level window takes it; any other widget with that key
    // returns here without its children being translated.
    if (m_langFile.ValueExists(section, formKey)) {
        auto* form = qobject_cast<QWidget*>(component);
        if (!form || !form->isWindow())
            return;
        form->setWindowTitle(ReadText(section, formKey, form->windowTitle()));
    }
    // findChildren searches recursively, so controls nested in panels and tab pages are reached,
    // all looked up in the form's one section.
    const QList<QObject*> owned = component->findChildren<QObject*>();
    for (QObject* object : owned)
        if (!object->objectName().isEmpty())
            TranslateOwned(object, section);
}

void TLanguage::TranslateOwned(QObject* object, const QString& section) const
{
    const QString name = object->objectName();
    const QString captionKey = name + QStringLiteral(".Caption");
    const QString hintKey = name + QStringLiteral(".Hint");
    auto read = [&](const QString& key, const QString& present) { return ReadText(section, key, present); };

    // Only the first matching branch runs, so an object that casts to an earlier type is never
    // handled as a later one. Hints are read only for controls that show them.
    if (auto* note = qobject_cast<TLabelNote*>(object)) {
        for (int i = 0; i < note->Items().Count(); ++i)
            note->Items()[i].Text = read(Indexed(name, "Items", i), note->Items()[i].Text);
    } else if (auto* image = qobject_cast<TImageNote*>(object)) {
        if (image->ShowHint())
            image->SetHint(read(hintKey, image->Hint()));
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(read(captionKey, label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        // Push buttons, check boxes, radio buttons and tool buttons.
        button->setText(read(captionKey, button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
        group->setTitle(read(captionKey, group->title()));
    } else if (auto* action = qobject_cast<QAction*>(object)) {
        action->setText(read(captionKey, action->text()));
    } else if (auto* menu = qobject_cast<QMenu*>(object)) {
        menu->setTitle(read(captionKey, menu->title()));
    } else if (QTabWidget* tabs = TabOwner(object)) {
        const int at = tabs->indexOf(static_cast<QWidget*>(object));
        tabs->setTabText(at, read(captionKey, tabs->tabText(at)));
    } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(i, read(Indexed(name, "Items", i), combo->itemText(i)));
        combo->update();
    } else if (auto* tree = qobject_cast<QTreeWidget*>(object)) {
        int i = 0;
        // Items are numbered in the iterator's order, parents before their children, and only the
        // first column is translated.
        for (QTreeWidgetItemIterator it(tree); *it; ++it, ++i)
            (*it)->setText(0, read(Indexed(name, "Items", i), (*it)->text(0)));
    } else if (auto* table = qobject_cast<QTableWidget*>(object)) {
        for (int i = 0; i < table->columnCount(); ++i) {
            const QString present = table->model()->headerData(i, Qt::Horizontal).toString();
            const QString text = read(Indexed(name, "Columns", i), present);
            // A missing header item is created only when the text changes, so an untranslated
            // table keeps Qt's default numbered headers.
            if (QTableWidgetItem* header = table->horizontalHeaderItem(i))
                header->setText(text);
            else if (text != present)
                table->setHorizontalHeaderItem(i, new QTableWidgetItem(text));
        }
    } else if (auto* rd = qobject_cast<TRdImageButton*>(object)) {
        rd->SetCaption(read(captionKey, rd->Caption()));
        if (rd->ShowHint())
            rd->SetHint(read(hintKey, rd->Hint()));
    } else if (auto* imageButton = qobject_cast<TImageButton*>(object); imageButton && m_translateImageButtons) {
        imageButton->SetCaption(read(captionKey, imageButton->Caption()));
        if (imageButton->ShowHint())
            imageButton->SetHint(read(hintKey, imageButton->Hint()));
    }
}
