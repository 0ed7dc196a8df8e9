#pragma once
// Ini-format text: sections in brackets, lines name=value. Names of sections and keys are not
// case-sensitive; a value is everything after the first "=", blanks trimmed.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class TCustomIniFile {
public:
    virtual ~TCustomIniFile() = default;

    virtual QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const = 0;
    virtual void WriteString(const QString& Section, const QString& Ident, const QString& Value) = 0;
    virtual void ReadSection(const QString& Section, QStringList& Strings) const = 0;
    virtual void ReadSections(QStringList& Strings) const = 0;
    virtual void ReadSectionValues(const QString& Section, QStringList& Strings) const = 0;
    virtual void EraseSection(const QString& Section) = 0;
    virtual void DeleteKey(const QString& Section, const QString& Ident) = 0;
    virtual void UpdateFile() = 0;

    // Built on ReadString/WriteString. A value that is not a number gives the default;
    // "0x"/"$" prefixes are read as hexadecimal.
    std::int32_t ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const;
    std::int64_t ReadInt64(const QString& Section, const QString& Ident, std::int64_t Default) const;
    // Any number other than 0 is true; a value that is not a number gives the default.
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
    void WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value);
    void WriteInt64(const QString& Section, const QString& Ident, std::int64_t Value);
    void WriteBool(const QString& Section, const QString& Ident, bool Value);
    virtual bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Ident) const;

    QString FileName() const { return m_fileName; }

protected:
    QString m_fileName;
};

// An ini file on disk, read and written on every call as private-profile files are. Before use
// it creates the file's folder and gives a read-only file its write permission back. Every write
// replaces the file whole (a new file renamed over the old one) and keeps other sections and
// lines as they were; a write that fails leaves the previous file whole. The file name is matched without regard to case.
class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(const QString& FileName);

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const override;
    void WriteString(const QString& Section, const QString& Ident, const QString& Value) override;
    void ReadSection(const QString& Section, QStringList& Strings) const override;
    void ReadSections(QStringList& Strings) const override;
    void ReadSectionValues(const QString& Section, QStringList& Strings) const override;
    void EraseSection(const QString& Section) override;
    void DeleteKey(const QString& Section, const QString& Ident) override;
    void UpdateFile() override {}

    // Several writes in one replacement of the file: (section, key, value) triples.
    struct Entry {
        QString Section, Ident, Value;
    };
    bool WriteStrings(const std::vector<Entry>& entries);
    // Removes every section `erase` accepts, then applies the writes, all in one replacement of
    // the file, so a reader never sees the sections gone and the new values not yet written.
    bool RewriteSections(const std::function<bool(const QString& section)>& erase,
                         const std::vector<Entry>& entries);

private:
    QStringList Load() const;
    bool Store(const QStringList& lines);
};

// Ini lines held in memory, read and changed by the same rules as TIniFile's file: for text that
// is read once and asked many times.
class TIniLines : public TCustomIniFile {
public:
    explicit TIniLines(QStringList lines = {});
    const QStringList& Lines() const { return m_lines; }

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const override;
    void WriteString(const QString& Section, const QString& Ident, const QString& Value) override;
    void ReadSection(const QString& Section, QStringList& Strings) const override;
    void ReadSections(QStringList& Strings) const override;
    void ReadSectionValues(const QString& Section, QStringList& Strings) const override;
    void EraseSection(const QString& Section) override;
    void DeleteKey(const QString& Section, const QString& Ident) override;
    void UpdateFile() override {}
    bool SectionExists(const QString& Section) const override;

private:
    void ReadKeyLines(const QString& Section, QStringList& Strings, bool values) const;
    QStringList m_lines;
};

// Replaces the file's content only once the new content is wholly written and flushed; on
// failure the old file stays as it was and errno says why.
bool ReplaceFileContent(const QString& path, const QByteArray& bytes);

// Reads a text file as lines: a byte-order mark selects UTF-8 or UTF-16, otherwise UTF-8.
// CR LF, LF and CR all end a line. False when the file cannot be read.
bool ReadTextLines(const QString& path, QStringList& lines);
// The lines of a text file's bytes, by the same rules.
QStringList DecodeTextLines(const QByteArray& bytes);
