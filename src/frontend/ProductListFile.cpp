/*
 * Reads a product list once into a TProductListFile. Read checks the file in order, refusing one
 * cut short by an earlier transfer, one too large or holding NUL bytes, and, when a key is
 * configured, one whose signature or [Integrity] stamp fails; only a list that passes keeps its
 * parsed lines and stamp. The entry, name and reason queries answer from those lines alone.
 * Accepted serials live in an ini store keyed by program and list name, which RecordedListSerial
 * reads for the replay check and RecordSerial raises.
 */
#include "ProductListFile.h"

#include "GuardedStep.h"
#include "ListIntegrity.h"
#include "common/Log.h"
#include "net/TransferState.h"

#include <QFileInfo>
#include <limits>

namespace {

constexpr const char* SerialSection = "Serials";

bool IsUtf16(const QByteArray& bytes)
{
    // Only a byte-order mark counts as UTF-16; such text has NUL bytes in every ASCII character,
    // so the NUL check skips it.
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

// A list cut short by an earlier fetch: the transfer's state file beside it counts fewer bytes
// than the whole. Lists are fetched under another name now; such a pair is what an older version
// left behind.
QString CutShortReason(const QString& path)
{
    const QString state = TTransferStateFile::PathFor(path);
    if (!QFileInfo::exists(state))
        return {};
    QByteArray bytes;
    QString reason;
    // A state file that cannot be read refuses the list, since nothing then shows it is whole.
    if (!ReadBoundedFile(state, 64 * 1024, bytes, reason))
        return QStringLiteral("its download state file ") + reason;
    const TIniLines lines(DecodeTextLines(bytes));
    const qint64 length = lines.ReadInt64(QStringLiteral("GLOBAL"), QStringLiteral("ContentLength"), 0);
    const qint64 done = lines.ReadInt64(QStringLiteral("GLOBAL"), QStringLiteral("DownloadedSize"), 0);
    // Only a positive length fully counted passes: "500 of 1000", or no ContentLength at all (read
    // as 0), refuses the list.
    if (length > 0 && done == length)
        return {};
    return QStringLiteral("its download was cut short (%1 of %2 bytes, says %3)").arg(done).arg(length).arg(state);
}

// The list's signature and stamp against the rules; empty when both hold.
QString SignedListProblem(const QByteArray& bytes, const TIniLines& lines, const QString& signaturePath,
                          const TListRules& rules, std::optional<TListStamp>& stamp)
{
    QString reason;
    // A configured key may still fail to load or parse; the list is then refused with that reason.
    const EvpPkeyPtr key = LoadListKey(rules.keySettings, reason);
    if (!key)
        return reason;
    if (!QFileInfo::exists(signaturePath))
        return QStringLiteral("no signature file ") + signaturePath;
    QByteArray signatureFile, signature;
    if (!ReadBoundedFile(signaturePath, ListSignature::MaxSignatureFileSize, signatureFile, reason))
        return reason;
    QString error;
    if (!ListSignature::ReadSignatureFile(signatureFile, signature, error))
        return signaturePath + QStringLiteral(": ") + error;
    // Verified over the same bytes the lines were decoded from, so the stamp read below is signed
    // text.
    if (!ListSignature::Verify(key.get(), bytes, signature))
        return QStringLiteral("the signature in %1 does not hold for this list and the configured key")
            .arg(signaturePath);

    // Signed, so the stamp is the publisher's word: what the list is for, how new, until when.
    TListStamp read;
    if (!ReadListStamp(lines, read, error))
        return QStringLiteral("it is signed, but ") + error;
    if (read.program.compare(rules.program, Qt::CaseInsensitive) != 0
        || read.list.compare(rules.listName, Qt::CaseInsensitive) != 0)
        return QStringLiteral("it is signed for %1/%2, not for %3/%4")
            .arg(read.program, read.list, rules.program, rules.listName);
    const QDateTime now = rules.now.isValid() ? rules.now.toUTC() : QDateTime::currentDateTimeUtc();
    // An expiry equal to now already counts as expired.
    if (read.expires <= now)
        return QStringLiteral("it expired at %1").arg(StampTimeText(read.expires));
    const std::uint64_t highest = RecordedListSerial(rules.serialStore, ListSerialKey(rules.program, rules.listName));
    // An equal serial passes, so the same list can be read again on later runs; only a lower one
    // is refused.
    if (read.serial < highest)
        return QStringLiteral(
                   "its serial %1 is lower than %2, the highest this machine has accepted (a replayed older list)")
            .arg(read.serial)
            .arg(highest);
    stamp = read;
    return {};
}

} // namespace

QString ListSerialKey(const QString& program, const QString& listName)
{
    // Only the list name is lowered, so "free.ini" and "Free.ini" share a key while the program's
    // case still counts.
    return program + QLatin1Char('/') + listName.toLower();
}

std::uint64_t RecordedListSerial(const QString& store, const QString& key)
{
    // No store named, or none yet, gives 0, so any serial passes.
    if (store.isEmpty() || !QFileInfo::exists(store))
        return 0;
    QByteArray bytes;
    QString reason;
    if (!ReadBoundedFile(store, 64 * 1024, bytes, reason)) {
        // An unreadable record must not open the door to old lists: nothing passes but what a
        // readable record would let through, and the log says why.
        WriteLog(QStringLiteral("List serials not read: ") + reason);
        // Every serial but the maximum itself is lower than this, so signed lists are refused
        // until the store can be read.
        return std::numeric_limits<std::uint64_t>::max();
    }
    bool ok = false;
    const std::uint64_t serial = TIniLines(DecodeTextLines(bytes))
                                     .ReadString(QLatin1String(SerialSection), key, QStringLiteral("0"))
                                     .trimmed()
                                     .toULongLong(&ok);
    // A stored value that is not a number counts as 0, as if none were recorded.
    return ok ? serial : 0;
}

TProductListFile TProductListFile::Read(const QString& path, const TListRules& rules)
{
    return Read(path, ListSignaturePath(path), rules);
}

TProductListFile TProductListFile::Read(const QString& path, const QString& signaturePath, const TListRules& rules)
{
    TProductListFile list;
    list.m_path = path;
    // Set before the existence check, so even a missing list reports whether it would have to be
    // signed.
    list.m_signed = ListKeyConfigured(rules.keySettings);
    if (!QFileInfo::exists(path))
        return list;
    list.m_exists = true;
    // Records the reason and returns the list without lines: Usable is false while Exists stays
    // true.
    const auto refuse = [&](const QString& reason) {
        list.m_refusal = reason;
        return list;
    };
    if (const QString cut = CutShortReason(path); !cut.isEmpty())
        return refuse(cut);
    QByteArray bytes;
    QString reason;
    if (!ReadBoundedFile(path, MaxProductListSize, bytes, reason))
        return refuse(reason);
    // A list is text: NUL bytes are holes of a file written out of order, never part of a list.
    if (!IsUtf16(bytes) && bytes.contains('\0'))
        return refuse(QStringLiteral("it holds NUL bytes, so it is not a whole text file"));
    TIniLines lines(DecodeTextLines(bytes));
    std::optional<TListStamp> stamp;
    // Without a key nothing about signature or stamp is checked, and the stamp stays empty, so
    // RecordSerial writes nothing.
    if (list.m_signed) {
        if (const QString problem = SignedListProblem(bytes, lines, signaturePath, rules, stamp); !problem.isEmpty())
            return refuse(problem);
    }
    // Reached only when every check passed; each refusal above returned before this.
    list.m_lines = std::move(lines);
    list.m_stamp = stamp;
    return list;
}

void TProductListFile::ReadEntry(TProductEntry& entry, int& isSubmit, bool extendedKeys) const
{
    if (!m_lines) {
        ClearProductEntry(entry);
        return;
    }
    ReadProductEntry(*m_lines, entry, isSubmit, extendedKeys);
}

QString TProductListFile::MissingUrlReason(const QString& name) const
{
    if (!m_exists)
        return QStringLiteral("the product list ") + m_path + QStringLiteral(" does not exist");
    if (!m_lines)
        return QStringLiteral("the product list ") + m_path + QStringLiteral(" was refused");
    return ::MissingUrlReason(*m_lines, m_path, name);
}

QStringList TProductListFile::ProductNames() const
{
    QStringList names;
    if (!m_lines)
        return names;
    LoadProductNames(*m_lines, names);
    // The [Integrity] stamp is a section of the file but no product, so it is dropped, matched
    // without regard to case.
    names.removeIf(
        [](const QString& name) { return name.compare(QLatin1String(IntegritySection), Qt::CaseInsensitive) == 0; });
    return names;
}

bool TProductListFile::RecordSerial(const TListRules& rules) const
{
    // Nothing to record without a stamp or a store, and that counts as success.
    if (!m_stamp || rules.serialStore.isEmpty())
        return true;
    const QString key = ListSerialKey(rules.program, rules.listName);
    // A recorded serial at least as high is left alone, so the store never goes down; an
    // unreadable store reads as the maximum and is not overwritten.
    if (RecordedListSerial(rules.serialStore, key) >= m_stamp->serial)
        return true;
    const bool written = GuardedValue(QStringLiteral("Recording the list's serial"), false, [&] {
        return TIniFile(rules.serialStore)
            .WriteStrings({{QLatin1String(SerialSection), key, QString::number(m_stamp->serial)}});
    });
    if (!written)
        WriteLog(
            QStringLiteral("List serial %1 of %2 not recorded in %3").arg(m_stamp->serial).arg(key, rules.serialStore));
    return written;
}
