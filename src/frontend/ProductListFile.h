#pragma once
// The product list of a run, read once: its bytes are read within a bound, checked (and, when a
// key is configured, verified with their signature and their [Integrity] stamp) and parsed, all
// from the same bytes. Every product entry, product name and skip reason of the run comes from
// this one value; a list that failed a check is never read again, and nothing of its content
// reaches the log.
#include "ProductList.h"

#include "common/IniFile.h"
#include "common/ListStamp.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// Lists larger than this are refused, wherever they come from.
constexpr qint64 MaxProductListSize = 8 * 1024 * 1024;

// What a list must be for this program, and where the highest serials accepted are kept.
struct TListRules {
    // The host settings file that may name the key the list must be signed with.
    QString keySettings;
    // What a signed list's [Integrity] section must name.
    QString program;
    QString listName;
    // The ini file that keeps, per program and list name, the highest serial accepted here.
    QString serialStore;
    // Expiry is judged against this moment (UTC); invalid: now.
    QDateTime now;
};

class TProductListFile {
public:
    // A list that was never read: missing, no entries.
    TProductListFile() = default;
    // Reads the list at `path` and checks it by `rules`; the signature, when one is needed, is the
    // file `signaturePath`. The result is usable, or says why not.
    static TProductListFile Read(const QString& path, const QString& signaturePath, const TListRules& rules);
    static TProductListFile Read(const QString& path, const TListRules& rules);

    bool Usable() const { return m_lines.has_value(); }
    bool Exists() const { return m_exists; }
    // Why a list that exists cannot be used, in words for the log; empty when it can.
    const QString& Refusal() const { return m_refusal; }
    const QString& Path() const { return m_path; }
    // A key was configured, so the list's digests are the last word on every installer.
    bool Signed() const { return m_signed; }
    const std::optional<TListStamp>& Stamp() const { return m_stamp; }

    // The entry of the section `entry.Name` (ProductList.h's rules); empty fields from an unusable list.
    void ReadEntry(TProductEntry& entry, int& isSubmit, bool extendedKeys) const;
    // Why `name` has no download URL, in words for the log.
    QString MissingUrlReason(const QString& name) const;
    // The names of the list's products in file order: every section but an [Integrity] stamp.
    QStringList ProductNames() const;

    // The list now lies at `path` (renamed there whole after its checks).
    void MovedTo(const QString& path) { m_path = path; }

    // Records this list's serial as the highest this machine has accepted for its program and
    // list name (the store is replaced whole). False, with a log line, when it cannot be written.
    bool RecordSerial(const TListRules& rules) const;

private:
    QString m_path;
    QString m_refusal;
    bool m_exists = false;
    bool m_signed = false;
    std::optional<TIniLines> m_lines;
    std::optional<TListStamp> m_stamp;
};

// The key under which a serial is kept: "<program>/<list name>".
QString ListSerialKey(const QString& program, const QString& listName);
// The highest serial recorded for that key; 0 when none is.
std::uint64_t RecordedListSerial(const QString& store, const QString& key);
