#pragma once
#include "IniFile.h"

#include <QHash>
#include <memory>
#include <vector>

// Ini text parsed into memory; it never writes back to disk.
class TExtIniFile : public TCustomIniFile {
public:
    TExtIniFile();
    ~TExtIniFile() override;

    // Replaces every section by the file's. Returns false (and keeps the earlier sections) when
    // the file cannot be read.
    bool LoadFromFile(const QString& path);
    void SetStrings(const QStringList& lines);

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const override;
    void WriteString(const QString& Section, const QString& Ident, const QString& Value) override;
    void ReadSection(const QString& Section, QStringList& Strings) const override;
    void ReadSections(QStringList& Strings) const override;
    void ReadSectionValues(const QString& Section, QStringList& Strings) const override;
    void EraseSection(const QString& Section) override;
    void DeleteKey(const QString& Section, const QString& Ident) override;
    void UpdateFile() override {}

private:
    struct Section;
    Section* Find(const QString& name) const;
    void Reindex();

    std::vector<std::unique_ptr<Section>> m_sections;
    QHash<QString, Section*> m_index; // lower-case name -> first section of that name
};
