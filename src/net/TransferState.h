#pragma once
// The part of the multi-part transfer that needs no network: how a resource is split into parts,
// and how much of each part an earlier run's state file lets the transfer keep.
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// One part's byte range.
struct TPartLayout {
    int Index = 0;
    std::int64_t StartOffset = 0; // first byte of the part
    std::int64_t EndOffset = 0;   // last byte asked for (the last part asks one past the end)
    std::int64_t Need = -1;       // bytes the part has to receive in all; -1 when the size is unknown
    bool Ranged = true;           // false: the whole resource comes as one stream
};

// The parts of a resource of `contentLength` bytes (0 or less: unknown) fetched with at most
// `partCount` ranged requests. Without ranges, or without a length, it is one stream. Smaller
// resources take fewer parts, so every part has at least one byte.
std::vector<TPartLayout> SplitIntoParts(std::int64_t contentLength, int partCount, bool rangesOk);

// The bytes each part of `parts` keeps from the state file `stateFileName` (0: the part starts
// over), for a resource of `contentLength` bytes whose validator is now `validator`. A state file
// of another length or validator keeps nothing; a part keeps its count only when it fits the
// part's range and layout and, when `localSize` is not negative, lies within the local file's
// `localSize` bytes. Every decision is told to `display`. Without `checkValidator` the stored
// validator is not compared (a server whose validator changes on every answer).
std::vector<std::int64_t> ResumeCounts(const QString& stateFileName, std::int64_t contentLength, const QString& validator,
                                       const std::vector<TPartLayout>& parts, std::int64_t localSize,
                                       const std::function<void(const QString&)>& display, bool checkValidator = true);
// The same from a state file already read.
class TCustomIniFile;
std::vector<std::int64_t> ResumeCounts(const TCustomIniFile& state, std::int64_t contentLength, const QString& validator,
                                       const std::vector<TPartLayout>& parts, std::int64_t localSize,
                                       const std::function<void(const QString&)>& display, bool checkValidator = true);

// The length of the file an earlier transfer fetched to its end, as its state records it:
// ContentLength equal to DownloadedSize and positive, the local file `localSize` bytes long, and,
// when `validator` is given and one was stored, the same validator. -1 when the state does not
// record a finished file.
std::int64_t FinishedLength(const TCustomIniFile& state, const QString& validator, std::int64_t localSize);
