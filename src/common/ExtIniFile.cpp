/*
 * Parses ini lines once into an ordered list of sections and answers every read and write from
 * memory. Two indexes must stay in step with the data: m_index maps a section name to its first
 * section, and each Section's keys map a key name to its first line. Each step that adds or
 * removes sections or lines then calls the matching Reindex.
 */
#include "ExtIniFile.h"
#include "IniText.h"

struct TExtIniFile::Section {
    QString name;
    QStringList lines;              // "name=value", or a bare line without "="
    QHash<QString, qsizetype> keys; // lower-case name -> index of its first line

    // The text before the first "=", so "a=b=c" gives "a"; a bare line gives an empty name and is
    // never indexed.
    static QString NameOf(const QString& line)
    {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        return eq < 0 ? QString() : line.left(eq);
    }
    void Reindex()
    {
        keys.clear();
        // Walk backwards so the first line of a name is the one that stays.
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const QString name = NameOf(lines[i]);
            if (!name.isEmpty())
                keys[name.toLower()] = i;
        }
    }
    qsizetype IndexOf(const QString& ident) const { return keys.value(ident.toLower(), -1); }
};

TExtIniFile::TExtIniFile() = default;
TExtIniFile::~TExtIniFile() = default;

bool TExtIniFile::LoadFromFile(const QString& path)
{
    QStringList lines;
    if (!ReadTextLines(path, lines))
        return false;
    SetStrings(lines);
    return true;
}

// Lines before the first header, blank lines and ';' comments are dropped; the rest are stored
// trimmed, with blanks around "=" removed, so " Key = v " becomes "Key=v".
void TExtIniFile::SetStrings(const QStringList& lines)
{
    m_sections.clear();
    Section* current = nullptr;
    for (const QString& raw : lines) {
        const QString line = TrimBlanks(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // Only a trimmed line that both starts with "[" and ends with "]" opens a section; a name
        // seen twice opens two sections, and Find returns the first.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            auto section = std::make_unique<Section>();
            section->name = TrimBlanks(line.mid(1, line.size() - 2));
            current = section.get();
            m_sections.push_back(std::move(section));
            continue;
        }
        if (!current)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            current->lines << line;
        else
            current->lines << TrimBlanks(line.left(eq)) + QLatin1Char('=') + TrimBlanks(line.mid(eq + 1));
    }
    for (auto& s : m_sections)
        s->Reindex();
    Reindex();
}

void TExtIniFile::Reindex()
{
    m_index.clear();
    // Walking backwards makes the earliest section of a repeated name the last one written, so it
    // is the one kept.
    for (auto it = m_sections.rbegin(); it != m_sections.rend(); ++it)
        m_index[(*it)->name.toLower()] = it->get();
}

TExtIniFile::Section* TExtIniFile::Find(const QString& name) const
{
    return m_index.value(name.toLower(), nullptr);
}

QString TExtIniFile::ReadString(const QString& SectionName, const QString& Ident, const QString& Default) const
{
    const Section* s = Find(SectionName);
    if (!s)
        return Default;
    const qsizetype at = s->IndexOf(Ident);
    if (at < 0)
        return Default;
    const QString& line = s->lines[at];
    // IndexOf only holds lines that have a name, so "=" is present and the value is the trimmed
    // text after it.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

void TExtIniFile::WriteString(const QString& SectionName, const QString& Ident, const QString& Value)
{
    Section* s = Find(SectionName);
    if (!s) {
        auto section = std::make_unique<Section>();
        section->name = SectionName;
        s = section.get();
        m_sections.push_back(std::move(section));
        Reindex();
    }
    const QString line = Ident + QLatin1Char('=') + Value;
    const qsizetype at = s->IndexOf(Ident);
    // Replacing in place keeps the line's index, so only an appended line needs the key map
    // rebuilt.
    if (at >= 0) {
        s->lines[at] = line;
    } else {
        s->lines << line;
        s->Reindex();
    }
}

// A bare line adds an empty string here, since NameOf finds no "=" in it.
void TExtIniFile::ReadSection(const QString& SectionName, QStringList& Strings) const
{
    Strings.clear();
    if (const Section* s = Find(SectionName))
        for (const QString& line : s->lines)
            Strings << Section::NameOf(line);
}

void TExtIniFile::ReadSections(QStringList& Strings) const
{
    Strings.clear();
    for (const auto& s : m_sections)
        Strings << s->name;
}

void TExtIniFile::ReadSectionValues(const QString& SectionName, QStringList& Strings) const
{
    Strings.clear();
    if (const Section* s = Find(SectionName))
        Strings = s->lines;
}

void TExtIniFile::EraseSection(const QString& SectionName)
{
    Section* s = Find(SectionName);
    if (!s)
        return;
    // Only the first section of that name is removed; after Reindex a later one of the same name
    // is what Find returns.
    std::erase_if(m_sections, [s](const auto& p) { return p.get() == s; });
    Reindex();
}

void TExtIniFile::DeleteKey(const QString& SectionName, const QString& Ident)
{
    Section* s = Find(SectionName);
    if (!s)
        return;
    const qsizetype at = s->IndexOf(Ident);
    if (at < 0)
        return;
    // Later lines move up one place, so the map is rebuilt, and a repeat of the key further down
    // becomes visible.
    s->lines.removeAt(at);
    s->Reindex();
}
