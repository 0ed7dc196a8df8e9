/*
 * Splits a resource into byte ranges, and reads and writes the ini state file that records how far
 * each range got, so a later run can decide how much to keep. SplitIntoParts gives the layout. The
 * ResumeCounts and FinishedLength overloads compare a stored state with that layout, the current
 * length and validator, and the local file's size. The file-name and member overloads open a
 * TIniFile and hand it to the free TCustomIniFile overloads, which hold every check. Write stores
 * a new record.
 */
#include "TransferState.h"

#include "common/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

const QString kGlobal = QStringLiteral("GLOBAL");
const QString kPartPrefix = QStringLiteral("PART_");

// Decimal text of a 64-bit value, the form every offset and count is stored in.
QString N(std::int64_t v)
{
    return QString::number(qlonglong(v));
}

} // namespace

std::vector<TPartLayout> SplitIntoParts(std::int64_t contentLength, int partCount, bool rangesOk)
{
    // The split leaves every part at least one byte only while the part size reaches the part
    // count; smaller resources take fewer parts.
    int n = 1;
    if (rangesOk && contentLength > 0) {
        n = partCount;
        // Example: 10 bytes in 4 parts gives 10/4 = 2 < 4, so n drops to 3, where 10/3 = 3 is not
        // below 3.
        while (n > 1 && contentLength / n < n)
            --n;
    }
    std::vector<TPartLayout> parts;
    // With an unknown length there is one part of size 0, with Ranged false and Need left at -1.
    const std::int64_t partSize = contentLength > 0 ? contentLength / n : 0;
    std::int64_t next = 0;
    for (int i = 0; i < n; ++i) {
        TPartLayout part;
        part.Index = i;
        part.Ranged = rangesOk && contentLength > 0;
        part.StartOffset = next;
        // Each part but the last asks for partSize + 1 bytes, since its end is inclusive; the last
        // asks up to contentLength, one past the final byte. The 10-byte example gives 0..3, 4..7
        // and 8..10.
        part.EndOffset = i < n - 1 ? part.StartOffset + partSize : contentLength;
        next = part.StartOffset + partSize + 1;
        // Need clamps the last part's extra byte, so the example needs 4, 4 and 2 bytes, 10 in
        // all. Because partSize is at least n, the last part keeps at least one byte.
        if (contentLength > 0)
            part.Need = std::min(part.EndOffset + 1, contentLength) - part.StartOffset;
        parts.push_back(part);
    }
    return parts;
}

std::vector<std::int64_t> ResumeCounts(const QString& stateFileName, std::int64_t contentLength, const QString& validator,
                                       const std::vector<TPartLayout>& parts, std::int64_t localSize,
                                       const std::function<void(const QString&)>& display, bool checkValidator)
{
    // A temporary state-file object, which returns all zeros when the file does not exist.
    return TTransferStateFile(stateFileName)
        .ResumeCounts(contentLength, validator, parts, localSize, display, checkValidator);
}

std::int64_t FinishedLength(const TCustomIniFile& ini, const QString& validator, std::int64_t localSize)
{
    const QString& global = kGlobal;
    const std::int64_t length = ini.ReadInt64(global, QStringLiteral("ContentLength"), 0);
    // Also -1 when the local file's size differs, even if the state records the download as
    // complete.
    if (length <= 0 || ini.ReadInt64(global, QStringLiteral("DownloadedSize"), 0) != length || localSize != length)
        return -1;
    const QString stored = ini.ReadString(global, QStringLiteral("Validator"), QString());
    // An empty current or stored validator skips the comparison.
    if (!validator.isEmpty() && !stored.isEmpty() && stored != validator)
        return -1;
    return length;
}

std::vector<std::int64_t> ResumeCounts(const TCustomIniFile& ini, std::int64_t contentLength, const QString& validator,
                                       const std::vector<TPartLayout>& parts, std::int64_t localSize,
                                       const std::function<void(const QString&)>& display, bool checkValidator)
{
    std::vector<std::int64_t> counts(parts.size(), 0);
    const QString& global = kGlobal;
    // Counts recorded for another size of the resource describe other bytes.
    const std::int64_t stored = ini.ReadInt64(global, QStringLiteral("ContentLength"), 0);
    // A stored length of 0 (the key is absent) passes, and the parts are then judged one by one.
    if (stored > 0 && stored != contentLength) {
        display(QStringLiteral("************* Stored ContentLength ") + N(stored) + QStringLiteral(" differs from ") + N(contentLength) + QStringLiteral(": starting over"));
        return counts;
    }
    // A file replaced on the server by one of the same size would give a mixed file. State files
    // of older versions have no validator and resume as they always did.
    const QString storedValidator = ini.ReadString(global, QStringLiteral("Validator"), QString());
    // An empty current validator against a stored one counts as a change.
    if (checkValidator && !storedValidator.isEmpty() && storedValidator != validator) {
        display(QStringLiteral("************* The remote file changed (was ") + storedValidator + QStringLiteral(", now ")
                + (validator.isEmpty() ? QStringLiteral("unknown") : validator) + QStringLiteral("): starting over"));
        return counts;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TPartLayout& part = parts[i];
        const QString section = kPartPrefix + QString::number(part.Index);
        std::int64_t count = ini.ReadInt64(section, QStringLiteral("DataCount"), 0);
        // A part without a positive count keeps 0. EndOffset, URL and Done are never read back.
        if (count <= 0)
            continue;
        display(QStringLiteral("************* Load Downloaded Pos  ") + QString::number(part.Index) + QStringLiteral(" FStartOffset=") + N(part.StartOffset)
                + QStringLiteral(" FEndOffset: ") + N(part.EndOffset) + QStringLiteral(" DataCount=") + N(count));
        // A missing StartOffset defaults to the layout's own, so it passes the comparison below.
        const std::int64_t storedStart = ini.ReadInt64(section, QStringLiteral("StartOffset"), part.StartOffset);
        // The count may not exceed the inclusive range's End - Start + 1 bytes: part 0..3 keeps at
        // most 4, so a count of 5 is dropped.
        if (count - 1 > part.EndOffset - part.StartOffset) {
            display(QStringLiteral("************* Waring ********* Load Downloaded Pos Set FDataCount=0"));
            count = 0;
        } else if (storedStart != part.StartOffset || (!part.Ranged && count != part.Need)) {
            // Without ranges only a finished stream is worth keeping; a partial one starts over.
            display(QStringLiteral("************* Load Downloaded Pos ") + QString::number(part.Index) + QStringLiteral(" does not match this layout: Set FDataCount=0"));
            count = 0;
        } else if (localSize >= 0 && count > localSize - part.StartOffset) {
            // The local file lost bytes the state counts (cut short, or replaced): a part kept
            // beyond its end would leave a hole in the file, or pass a short file as finished.
            display(QStringLiteral("************* Load Downloaded Pos ") + QString::number(part.Index) + QStringLiteral(" beyond the local file's ")
                    + N(localSize) + QStringLiteral(" bytes: Set FDataCount=0"));
            // Example: a part starting at 4 with a 6-byte local file keeps at most 2 bytes, so a
            // count of 3 is dropped.
            count = 0;
        }
        counts[i] = count;
    }
    return counts;
}

QString TTransferStateFile::PathFor(const QString& downloadFile)
{
    return downloadFile + QStringLiteral(".dat");
}

bool TTransferStateFile::Exists() const
{
    // An empty path never exists, so every reader treats it as no state.
    return !m_path.isEmpty() && QFileInfo::exists(m_path);
}

bool TTransferStateFile::Remove() const
{
    return !Exists() || QFile::remove(m_path);
}

bool TTransferStateFile::RecordsFinished() const
{
    if (!Exists())
        return false;
    // Compares only the length and DownloadedSize; unlike FinishedLength, it ignores the validator
    // and the local file's size.
    const TIniFile ini(m_path);
    const std::int64_t length = ini.ReadInt64(kGlobal, QStringLiteral("ContentLength"), 0);
    return length > 0 && ini.ReadInt64(kGlobal, QStringLiteral("DownloadedSize"), 0) == length;
}

std::int64_t TTransferStateFile::FinishedLength(const QString& validator, std::int64_t localSize) const
{
    if (!Exists())
        return -1;
    return ::FinishedLength(TIniFile(m_path), validator, localSize);
}

std::vector<std::int64_t> TTransferStateFile::ResumeCounts(std::int64_t contentLength, const QString& validator,
                                                           const std::vector<TPartLayout>& parts,
                                                           std::int64_t localSize,
                                                           const std::function<void(const QString&)>& display,
                                                           bool checkValidator) const
{
    if (!Exists())
        return std::vector<std::int64_t>(parts.size(), 0);
    return ::ResumeCounts(TIniFile(m_path), contentLength, validator, parts, localSize, display, checkValidator);
}

bool TTransferStateFile::Write(const Record& record) const
{
    std::vector<TIniFile::Entry> entries;
    entries.push_back({kGlobal, QStringLiteral("Url"), record.url});
    entries.push_back({kGlobal, QStringLiteral("ContentLength"), N(record.contentLength)});
    entries.push_back({kGlobal, QStringLiteral("DownloadedSize"), N(record.downloadedSize)});
    entries.push_back({kGlobal, QStringLiteral("PartCount"), QString::number(record.parts.size())});
    // Without a validator no Validator key is written, so later reads skip the validator
    // comparison.
    if (!record.validator.isEmpty())
        entries.push_back({kGlobal, QStringLiteral("Validator"), record.validator});
    for (const Part& part : record.parts) {
        const QString section = kPartPrefix + QString::number(part.index);
        entries.push_back({section, QStringLiteral("StartOffset"), N(part.start)});
        entries.push_back({section, QStringLiteral("EndOffset"), N(part.end)});
        entries.push_back({section, QStringLiteral("DataCount"), N(part.count)});
        entries.push_back({section, QStringLiteral("URL"), part.url});
        // Done is 1 only when a known need is reached. A part of unknown size (need -1) is always
        // written as not done.
        const bool complete = part.need >= 0 && part.count >= part.need;
        entries.push_back({section, QStringLiteral("Done"), complete ? QStringLiteral("1") : QStringLiteral("0")});
    }
    TIniFile ini(m_path);
    return ini.RewriteSections(
        [](const QString& section) {
            // The predicate marks every PART_ section (a case-sensitive prefix) and GLOBAL in any
            // letter case as the record's own, for RewriteSections to rewrite with these entries.
            return section.startsWith(kPartPrefix) || section.compare(kGlobal, Qt::CaseInsensitive) == 0;
        },
        entries);
}
