/*
 * Holds the shared text reading and the ini rules behind the disk and in-memory ini classes. Bytes
 * are decoded into lines, and helpers in the anonymous namespaces find headers, keys and sections
 * by scanning those lines; TIniLines applies them to a list it owns. TIniFile runs the same list
 * operations between a Load of the whole file before each call and, for changes, a Store that
 * hands the new text to ReplaceFileContent. TCustomIniFile adds typed reads and writes built only
 * on the virtual string calls.
 */
#include "IniFile.h"
#include "IniText.h"

#include "platform/FileAttributes.h"
#include "platform/NoCasePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Strips leading and trailing characters with code 0x20 or below, so tabs, CR and other control
// characters count as blanks, not only spaces.
QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

// On an open or read error it returns false before assigning, so `lines` keeps whatever the caller
// had in it.
bool ReadTextLines(const QString& path, QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // A read error after opening also fails the call, so partial bytes are never decoded.
    if (file.error() != QFileDevice::NoError)
        return false;
    lines = DecodeTextLines(bytes);
    return true;
}

QStringList DecodeTextLines(const QByteArray& bytes)
{
    QString text;
    // A UTF-8 mark is stripped before decoding; only text without any mark reaches the fallback
    // below.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto encoding = bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder decode(encoding);
        text = decode(bytes.mid(2));
    } else {
        // Files written by older tools may be in a single-byte code page; take them as Latin-1
        // rather than losing characters when they are not valid UTF-8.
        QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = decode(bytes);
        if (decode.hasError())
            text = QString::fromLatin1(bytes);
    }

    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // CR, LF and the pair CR LF each end one line: "a\r\nb\n" gives ["a","b"], while "a\n\nb"
    // gives ["a","","b"].
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Text after the last break becomes a final line; a trailing break adds no empty line, so a
    // file Store wrote reads back with the same lines.
    if (start < n)
        lines << text.mid(start);
    return lines;
}

// ---- TCustomIniFile ----------------------------------------------------------------------------

namespace {

// Accepts an optional "-" followed by decimal, "$"-prefixed hex or "0x"-prefixed hex: "-$10" gives
// -16 and " 0x1F " gives 31. Callers ignore `value` when it returns false.
bool ParseInt64(QString text, std::int64_t& value)
{
    text = text.trimmed();
    bool ok = false;
    bool negative = false;
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text.remove(0, 1);
    }
    if (text.startsWith(QLatin1Char('$')))
        value = text.mid(1).toLongLong(&ok, 16);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toLongLong(&ok, 16);
    else
        value = text.toLongLong(&ok, 10);
    if (ok && negative)
        value = -value;
    return ok && !text.isEmpty();
}

} // namespace

std::int32_t TCustomIniFile::ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const
{
    std::int64_t value = 0;
    // Numbers outside the 32-bit range give the default rather than a truncated value, so
    // "3000000000" reads as Default.
    if (!ParseInt64(ReadString(Section, Ident, QString()), value) || value < INT32_MIN || value > INT32_MAX)
        return Default;
    return std::int32_t(value);
}

std::int64_t TCustomIniFile::ReadInt64(const QString& Section, const QString& Ident, std::int64_t Default) const
{
    std::int64_t value = 0;
    return ParseInt64(ReadString(Section, Ident, QString()), value) ? value : Default;
}

bool TCustomIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const
{
    // The default goes through as 1 or 0, so a missing or non-numeric value returns Default, while
    // "2" or "-1" reads as true.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TCustomIniFile::WriteInt64(const QString& Section, const QString& Ident, std::int64_t Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TCustomIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

// Names are compared without regard to case; for TIniFile each call reads the whole file once.
bool TCustomIniFile::SectionExists(const QString& Section) const
{
    QStringList sections;
    ReadSections(sections);
    for (const QString& s : sections)
        if (s.compare(Section, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Goes through ReadSection, so what counts as a key is whatever the subclass lists there.
bool TCustomIniFile::ValueExists(const QString& Section, const QString& Ident) const
{
    QStringList keys;
    ReadSection(Section, keys);
    for (const QString& k : keys)
        if (k.compare(Ident, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// ---- TIniFile ----------------------------------------------------------------------------------

namespace {

// The same trimming as TrimBlanks, on a view: the readers below look at every line for every
// value they are asked for, and copies would be most of their work.
QStringView TrimView(QStringView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.sliced(begin, end - begin);
}

// A line "[name]" (text after "]" ignored) gives the section name.
bool SectionHeader(QStringView line, QStringView& name)
{
    const QStringView t = TrimView(line);
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    // A line with "[" but no "]" is not a header; KeyLine then reads it as a key line.
    if (close < 0)
        return false;
    // Only the trimmed text between "[" and the first "]" counts: "[ Main ] ; note" gives "Main".
    name = TrimView(t.sliced(1, close - 1));
    return true;
}

// Copying overload, used where the name is kept or passed on, as in ReadSections and
// RewriteSections.
bool SectionHeader(const QString& line, QString& name)
{
    QStringView view;
    if (!SectionHeader(QStringView(line), view))
        return false;
    name = view.toString();
    return true;
}

bool IsComment(QStringView trimmed)
{
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'));
}

// Splits a key line; false for blank and comment lines.
bool KeyLine(QStringView line, QStringView& name, QStringView& value)
{
    const QStringView t = TrimView(line);
    if (IsComment(t))
        return false;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    // A line without "=" is still a key: its whole trimmed text is the name and the value is
    // empty.
    if (eq < 0) {
        name = t;
        value = QStringView();
    } else {
        name = TrimView(t.first(eq));
        value = TrimView(t.sliced(eq + 1));
    }
    return true;
}

bool KeyLine(const QString& line, QString& name, QString& value)
{
    QStringView n, v;
    if (!KeyLine(QStringView(line), n, v))
        return false;
    name = n.toString();
    value = v.toString();
    return true;
}

// [begin, end) lines of the first section named `section`; begin is the header's index.
bool FindSection(const QStringList& lines, const QString& section, qsizetype& begin, qsizetype& end)
{
    QStringView name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the first section of a matching name is found, so key lookups and writes never
        // reach a later section of the same name.
        if (SectionHeader(QStringView(lines[i]), name) && name.compare(section, Qt::CaseInsensitive) == 0) {
            begin = i;
            end = i + 1;
            // The section runs to the next header of any name or to the end of the list, so blank
            // and comment lines before the next header belong to it.
            while (end < lines.size() && !SectionHeader(QStringView(lines[end]), name))
                ++end;
            return true;
        }
    }
    return false;
}

qsizetype FindKey(const QStringList& lines, qsizetype begin, qsizetype end, const QString& ident)
{
    QStringView name, value;
    // The search starts past the header, and the first key of that name wins when a key repeats.
    for (qsizetype i = begin + 1; i < end; ++i)
        if (KeyLine(QStringView(lines[i]), name, value) && name.compare(ident, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void SetValue(QStringList& lines, const QString& section, const QString& ident, const QString& value)
{
    const QString line = ident + QLatin1Char('=') + value;
    qsizetype begin = 0, end = 0;
    // A missing section is appended at the end of the file, header first, then the key.
    if (!FindSection(lines, section, begin, end)) {
        lines << QLatin1Char('[') + section + QLatin1Char(']') << line;
        return;
    }
    const qsizetype at = FindKey(lines, begin, end, ident);
    // The existing line is rewritten whole, so its old spacing and the old case of the key's
    // spelling give way to `ident` as passed.
    if (at >= 0) {
        lines[at] = line;
        return;
    }
    // After the section's last non-blank line, so a blank line before the next section stays.
    qsizetype insert = end;
    // With ["[a]","x=1","","[b]"], end is 3, the blank line moves insert back to 2, and the new
    // key lands right after "x=1".
    while (insert > begin + 1 && TrimBlanks(lines[insert - 1]).isEmpty())
        --insert;
    lines.insert(insert, line);
}

} // namespace

TIniFile::TIniFile(const QString& FileName)
{
    m_fileName = FileName;
    const QString resolved = ResolveNoCase(FileName);
    const QString folder = QFileInfo(resolved).absolutePath();
    // Tries to create the folder up to 101 times until it exists; if it never does, construction
    // goes on and later writes fail in ReplaceFileContent.
    for (int attempt = 0; attempt < 101; ++attempt) {
        if (QDir(folder).exists())
            break;
        QDir().mkpath(folder);
    }
    // Only a file whose attributes could be read and carry the read-only flag is changed.
    const std::uint32_t attrs = GetFileAttributes(resolved);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesNormal(resolved);
}

QStringList TIniFile::Load() const
{
    QStringList lines;
    // The result of ReadTextLines is ignored: a missing or unreadable file reads as no lines, so
    // reads return defaults and the first write creates the file.
    ReadTextLines(ResolveNoCase(m_fileName), lines);
    return lines;
}

namespace {

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool WriteWhole(int fd, const char* data, std::size_t size)
{
    // A write may take fewer bytes than asked, so the loop advances by what it took until all
    // bytes are written.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // An interrupted call is retried over the same range.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that took nothing would loop forever; it is treated as an I/O error so that
            // errno says something.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

// The new content goes to a file of its own beside the old one, is flushed to the disk, and only
// then takes the old one's name. A full disk or a read-only folder therefore leaves the previous
// file as it was: the caller learns of the failure from the result and errno.
bool ReplaceFileContent(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat old {};
    // The new file keeps the old file's permission bits; with no old file it asks for 0644, which
    // the process umask may reduce.
    const mode_t mode = ::stat(target.constData(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The process id and attempt number keep writers in different processes from sharing a
        // temporary name.
        temp = target + ".new" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
        // O_EXCL refuses a name that already exists, so a leftover temporary file is never written
        // into. EEXIST moves on to the next attempt; any other error ends the call with open's
        // errno.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // fdatasync puts the data on disk before the rename makes it visible under the target name.
    bool ok = WriteWhole(fd, bytes.constData(), std::size_t(bytes.size())) && ::fdatasync(fd) == 0;
    // errno is saved now because close, rename and unlink below may overwrite it.
    int err = errno;
    // A close failure counts only when nothing failed before, so the first error is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary file is removed, and the saved errno is restored after unlink.
    if (!ok) {
        ::unlink(temp.constData());
        errno = err;
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is not reported, since the new content is already
    // in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Writes UTF-8 with no byte-order mark and ends every line with CR LF, the last included, so a
// file that was UTF-16 is rewritten as UTF-8.
bool TIniFile::Store(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return ReplaceFileContent(ResolveNoCase(m_fileName), bytes);
}

// Every read loads and parses the whole file again, so it sees changes made by other processes but
// costs a full read per value.
QString TIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    return TIniLines(Load()).ReadString(Section, Ident, Default);
}

void TIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    // Store's success is dropped here, since WriteString returns nothing.
    WriteStrings({{Section, Ident, Value}});
}

// One Load and one Store for all entries, applied in order, so a later entry for the same key
// overwrites an earlier one.
bool TIniFile::WriteStrings(const std::vector<Entry>& entries)
{
    TIniLines ini(Load());
    for (const Entry& e : entries)
        ini.WriteString(e.Section, e.Ident, e.Value);
    return Store(ini.Lines());
}

bool TIniFile::RewriteSections(const std::function<bool(const QString& section)>& erase,
                               const std::vector<Entry>& entries)
{
    const QStringList old = Load();
    QStringList lines;
    // Starts false, so lines before the first header are always kept.
    bool dropping = false;
    QString name;
    for (const QString& line : old) {
        // The decision is made at each header and holds up to the next one, so a dropped section's
        // comments and blank lines go with it. Every section of an accepted name goes, not only
        // the first.
        if (SectionHeader(line, name))
            dropping = erase(name);
        if (!dropping)
            lines << line;
    }
    // Writes follow the erasing, so an entry may bring back a section just removed; it is then
    // appended at the end.
    for (const Entry& e : entries)
        SetValue(lines, e.Section, e.Ident, e.Value);
    return Store(lines);
}

void TIniFile::ReadSection(const QString& Section, QStringList& Strings) const
{
    TIniLines(Load()).ReadSection(Section, Strings);
}

void TIniFile::ReadSections(QStringList& Strings) const
{
    TIniLines(Load()).ReadSections(Strings);
}

void TIniFile::ReadSectionValues(const QString& Section, QStringList& Strings) const
{
    TIniLines(Load()).ReadSectionValues(Section, Strings);
}

// Both remove lines or nothing; the file is rewritten only when they removed some.
void TIniFile::EraseSection(const QString& Section)
{
    TIniLines ini(Load());
    const qsizetype before = ini.Lines().size();
    ini.EraseSection(Section);
    if (ini.Lines().size() != before)
        Store(ini.Lines());
}

void TIniFile::DeleteKey(const QString& Section, const QString& Ident)
{
    TIniLines ini(Load());
    const qsizetype before = ini.Lines().size();
    ini.DeleteKey(Section, Ident);
    if (ini.Lines().size() != before)
        Store(ini.Lines());
}

// ---- TIniLines ---------------------------------------------------------------------------------

TIniLines::TIniLines(QStringList lines) : m_lines(std::move(lines)) {}

QString TIniLines::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    qsizetype begin = 0, end = 0;
    if (!FindSection(m_lines, Section, begin, end))
        return Default;
    const qsizetype at = FindKey(m_lines, begin, end, Ident);
    if (at < 0)
        return Default;
    QString name, value;
    // The value comes back trimmed; a bare key line without "=" yields an empty string, not
    // Default.
    KeyLine(m_lines[at], name, value);
    return value;
}

void TIniLines::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    SetValue(m_lines, Section, Ident, Value);
}

void TIniLines::ReadSection(const QString& Section, QStringList& Strings) const
{
    ReadKeyLines(Section, Strings, false);
}

// The key lines of one section: their names, or "name=value" with `values`.
void TIniLines::ReadKeyLines(const QString& Section, QStringList& Strings, bool values) const
{
    Strings.clear();
    qsizetype begin = 0, end = 0;
    if (!FindSection(m_lines, Section, begin, end))
        return;
    QString name, value;
    // Comments and blank lines are skipped, and each listed entry is rebuilt from its trimmed
    // parts: " a = 1 " lists as "a=1", and a bare line "flag" as "flag=".
    for (qsizetype i = begin + 1; i < end; ++i)
        if (KeyLine(m_lines[i], name, value))
            Strings << (values ? name + QLatin1Char('=') + value : name);
}

void TIniLines::ReadSections(QStringList& Strings) const
{
    Strings.clear();
    QString name;
    for (const QString& line : m_lines)
        if (SectionHeader(line, name))
            Strings << name;
}

void TIniLines::ReadSectionValues(const QString& Section, QStringList& Strings) const
{
    ReadKeyLines(Section, Strings, true);
}

void TIniLines::EraseSection(const QString& Section)
{
    qsizetype begin = 0, end = 0;
    // Removes the header and every line up to the next header, trailing comments and blank lines
    // included, for the first section of that name only.
    if (FindSection(m_lines, Section, begin, end))
        m_lines.remove(begin, end - begin);
}

void TIniLines::DeleteKey(const QString& Section, const QString& Ident)
{
    qsizetype begin = 0, end = 0;
    if (!FindSection(m_lines, Section, begin, end))
        return;
    const qsizetype at = FindKey(m_lines, begin, end, Ident);
    // Only the first line of that key goes; a repeat further down then becomes the one ReadString
    // finds.
    if (at >= 0)
        m_lines.removeAt(at);
}

// Stops at the first matching header instead of listing every section as the base version does.
bool TIniLines::SectionExists(const QString& Section) const
{
    qsizetype begin = 0, end = 0;
    return FindSection(m_lines, Section, begin, end);
}
