/*
 * Reads product entries, section names and the test URL from an ini list, each from a path or from
 * a file already read. The path forms check first that the file exists, resolved without regard to
 * case, and leave results empty when it does not; then they hand a TIniFile to the file forms,
 * which do the reading. SafeFileName and ProductNumber turn list text into file names and 16-bit
 * numbers.
 */
#include "ProductList.h"

#include "common/IniFile.h"
#include "platform/NoCasePath.h"

#include <QFileInfo>

namespace {

bool Exists(const QString& path)
{
    return QFileInfo::exists(ResolveNoCase(path));
}

} // namespace

// The name stays: it names the section to read.
void ClearProductEntry(TProductEntry& entry)
{
    entry.DownloadUrl.clear();
    entry.Md5.clear();
    entry.Sha256.clear();
    entry.Params.clear();
    entry.Group.clear();
    entry.Order.clear();
}

void ReadProductEntry(const QString& listPath, TProductEntry& entry, int& isSubmit, bool extendedKeys)
{
    if (!Exists(listPath)) {
        ClearProductEntry(entry);
        return;
    }
    ReadProductEntry(TIniFile(listPath), entry, isSubmit, extendedKeys);
}

void ReadProductEntry(const TCustomIniFile& ini, TProductEntry& entry, int& isSubmit, bool extendedKeys)
{
    // Cleared first, so a read that throws part-way leaves the fields it has not reached empty
    // instead of holding the previous product's values.
    ClearProductEntry(entry);
    try {
        // The section name is kept here because ShowName may replace entry.Name below, and Group
        // and Order must still come from the original section.
        const QString section = entry.Name;
        // Without extended keys isSubmit is not touched, so the caller's value stays.
        if (extendedKeys)
            isSubmit = ini.ReadInteger(QStringLiteral("Option"), QStringLiteral("IsSubmit"), 1);
        entry.DownloadUrl = ini.ReadString(section, QStringLiteral("DownloadUrl"), QString());
        entry.Md5 = ini.ReadString(section, QStringLiteral("md5"), QString());
        entry.Sha256 = ini.ReadString(section, QStringLiteral("sha256"), QString()).trimmed();
        entry.Params = ini.ReadString(section, QStringLiteral("pmt"), QString());
        // VeryCmd is read only as a fall-back for an empty pmt.
        if (extendedKeys && entry.Params.isEmpty())
            entry.Params = ini.ReadString(section, QStringLiteral("VeryCmd"), QString());
        const QString showName = extendedKeys ? ini.ReadString(section, QStringLiteral("ShowName"), QString()) : QString();
        // A ShowName shorter than two characters is ignored: "X" leaves the section name, "Xy"
        // replaces it.
        if (showName.size() >= 2)
            entry.Name = showName;
        // Missing Group and Order default to the text "0" and "1"; ProductNumber turns them into
        // numbers.
        entry.Group = ini.ReadString(section, QStringLiteral("Group"), QStringLiteral("0"));
        entry.Order = ini.ReadString(section, QStringLiteral("Order"), QStringLiteral("1"));
    } catch (...) {
        // The values read so far stay.
    }
}

QString MissingUrlReason(const QString& listPath, const QString& name)
{
    if (!Exists(listPath))
        return QStringLiteral("the product list ") + listPath + QStringLiteral(" does not exist");
    try {
        return MissingUrlReason(TIniFile(listPath), listPath, name);
    } catch (...) {
        return QStringLiteral("the product list ") + listPath + QStringLiteral(" could not be read");
    }
}

QString MissingUrlReason(const TCustomIniFile& list, const QString& listPath, const QString& name)
{
    // A section that exists counts as one without a DownloadUrl.
    if (!list.SectionExists(name))
        return QStringLiteral("the product list ") + listPath + QStringLiteral(" has no product of that name");
    return QStringLiteral("no download URL in ") + listPath;
}

void LoadProductNames(const QString& listPath, QStringList& products)
{
    if (!Exists(listPath))
        return;
    LoadProductNames(TIniFile(listPath), products);
}

void LoadProductNames(const TCustomIniFile& list, QStringList& products)
{
    QStringList sections;
    list.ReadSections(sections);
    products += sections;
}

QString ReadTestUrl(const QString& path)
{
    if (!Exists(path))
        return {};
    try {
        return ReadTestUrl(TIniFile(path));
    } catch (...) {
        return {};
    }
}

QString ReadTestUrl(const TCustomIniFile& file)
{
    try {
        return file.ReadString(QStringLiteral("Test"), QStringLiteral("UPT_URL"), QString());
    } catch (...) {
        return {};
    }
}

QString SafeFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    for (const QChar c : name) {
        // Rejects either platform's path separator and every control character, DEL included:
        // "a/b" and "a\b" give empty text, "a.b" is returned unchanged.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    }
    return name;
}

quint16 ProductNumber(const QString& text)
{
    bool ok = false;
    // A sign is accepted, so "-1" masks to 65535 and "65537" to 1; empty or non-decimal text fails
    // and gives 0.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    return ok ? quint16(quint64(value) & 0xFFFF) : 0;
}
