#include "TransferState.h"

#include "common/IniFile.h"

#include <QFileInfo>
#include <algorithm>

namespace {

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
        while (n > 1 && contentLength / n < n)
            --n;
    }
    std::vector<TPartLayout> parts;
    const std::int64_t partSize = contentLength > 0 ? contentLength / n : 0;
    std::int64_t next = 0;
    for (int i = 0; i < n; ++i) {
        TPartLayout part;
        part.Index = i;
        part.Ranged = rangesOk && contentLength > 0;
        part.StartOffset = next;
        part.EndOffset = i < n - 1 ? part.StartOffset + partSize : contentLength;
        next = part.StartOffset + partSize + 1;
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
    if (stateFileName.isEmpty() || !QFileInfo::exists(stateFileName))
        return std::vector<std::int64_t>(parts.size(), 0);
    return ResumeCounts(TIniFile(stateFileName), contentLength, validator, parts, localSize, display, checkValidator);
}

std::int64_t FinishedLength(const TCustomIniFile& ini, const QString& validator, std::int64_t localSize)
{
    const QString global = QStringLiteral("GLOBAL");
    const std::int64_t length = ini.ReadInt64(global, QStringLiteral("ContentLength"), 0);
    if (length <= 0 || ini.ReadInt64(global, QStringLiteral("DownloadedSize"), 0) != length || localSize != length)
        return -1;
    const QString stored = ini.ReadString(global, QStringLiteral("Validator"), QString());
    if (!validator.isEmpty() && !stored.isEmpty() && stored != validator)
        return -1;
    return length;
}

std::vector<std::int64_t> ResumeCounts(const TCustomIniFile& ini, std::int64_t contentLength, const QString& validator,
                                       const std::vector<TPartLayout>& parts, std::int64_t localSize,
                                       const std::function<void(const QString&)>& display, bool checkValidator)
{
    std::vector<std::int64_t> counts(parts.size(), 0);
    const QString global = QStringLiteral("GLOBAL");
    // Counts recorded for another size of the resource describe other bytes.
    const std::int64_t stored = ini.ReadInt64(global, QStringLiteral("ContentLength"), 0);
    if (stored > 0 && stored != contentLength) {
        display(QStringLiteral("************* Stored ContentLength ") + N(stored) + QStringLiteral(" differs from ") + N(contentLength) + QStringLiteral(": starting over"));
        return counts;
    }
    // A file replaced on the server by one of the same size would give a mixed file. State files
    // of older versions have no validator and resume as they always did.
    const QString storedValidator = ini.ReadString(global, QStringLiteral("Validator"), QString());
    if (checkValidator && !storedValidator.isEmpty() && storedValidator != validator) {
        display(QStringLiteral("************* The remote file changed (was ") + storedValidator + QStringLiteral(", now ")
                + (validator.isEmpty() ? QStringLiteral("unknown") : validator) + QStringLiteral("): starting over"));
        return counts;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TPartLayout& part = parts[i];
        const QString section = QStringLiteral("PART_") + QString::number(part.Index);
        std::int64_t count = ini.ReadInt64(section, QStringLiteral("DataCount"), 0);
        if (count <= 0)
            continue;
        display(QStringLiteral("************* Load Downloaded Pos  ") + QString::number(part.Index) + QStringLiteral(" FStartOffset=") + N(part.StartOffset)
                + QStringLiteral(" FEndOffset: ") + N(part.EndOffset) + QStringLiteral(" DataCount=") + N(count));
        const std::int64_t storedStart = ini.ReadInt64(section, QStringLiteral("StartOffset"), part.StartOffset);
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
            count = 0;
        }
        counts[i] = count;
    }
    return counts;
}
