#pragma once
// The product list: an ini file whose sections are products (DownloadUrl, md5, pmt, VeryCmd,
// ShowName, Group, Order, and the optional sha256) plus [Option] IsSubmit.
#include <QString>
#include <QStringList>

class TCustomIniFile;

struct TProductEntry {
    QString Name;
    QString DownloadUrl;
    QString Md5;
    // Optional: the installer's SHA-256 as 64 hexadecimal digits, checked beside the MD5 when
    // present; empty when the list has none.
    QString Sha256;
    QString Params;
    QString Group;
    QString Order;
};

// Fills `entry` from the section named by entry.Name (which ShowName may then replace) and
// refreshes `isSubmit` from [Option] IsSubmit (default 1). A missing file leaves every value empty.
// Without `extendedKeys` (the second program's Update/Freeware.ini) only DownloadUrl, md5, sha256,
// pmt, Group and Order are read: no VeryCmd, ShowName or [Option].
void ReadProductEntry(const QString& listPath, TProductEntry& entry, int& isSubmit, bool extendedKeys = true);
// The same from a list already read.
void ReadProductEntry(const TCustomIniFile& list, TProductEntry& entry, int& isSubmit, bool extendedKeys = true);

// Why the product `name` has no download URL in the list at `listPath`, in words for the log:
// the list does not exist, it has no section of that name, or the section holds no DownloadUrl.
QString MissingUrlReason(const QString& listPath, const QString& name);
QString MissingUrlReason(const TCustomIniFile& list, const QString& listPath, const QString& name);

// Empties every field a reading fills; the name stays.
void ClearProductEntry(TProductEntry& entry);

// Appends the names of every section of the file, in file order.
void LoadProductNames(const QString& listPath, QStringList& products);
void LoadProductNames(const TCustomIniFile& list, QStringList& products);

// [Test] UPT_URL of the test override file, or an empty text.
QString ReadTestUrl(const QString& path);
QString ReadTestUrl(const TCustomIniFile& file);

// A product name becomes the name of files in the download folder. Names that could reach
// outside it (a path separator, "." or "..", control characters) are not usable; an empty text
// is returned for them so the caller skips the product. Ordinary names are returned unchanged.
QString SafeFileName(const QString& name);

// Group or Order converted from decimal text and cut to 16 bits; text that is not a decimal
// number counts as 0.
quint16 ProductNumber(const QString& text);
