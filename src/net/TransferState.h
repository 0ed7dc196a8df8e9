#pragma once
// The part of the multi-part transfer that needs no network: how a resource is split into parts,
// the state file that records a download's progress beside it, and how much of each part an
// earlier run's state file lets the transfer keep.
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

// The state file of one download, an ini file beside it (the download's name plus ".dat"):
//   [GLOBAL] Url, ContentLength, DownloadedSize, PartCount, Validator (only when known)
//   [PART_i] StartOffset, EndOffset, DataCount, URL, Done
// The only place that knows its name and keys. Reads never fail (a missing or garbled file reads
// as nothing recorded); a write replaces the file as a whole (a new file renamed over it), so a
// reader or a kill never meets half a state, and keeps any other section in it.
class TTransferStateFile {
public:
    struct Part {
        int index = 0;
        std::int64_t start = 0, end = 0, count = 0;
        std::int64_t need = -1; // bytes the part has to bring in all (-1: unknown); Done is count >= need
        QString url;
    };
    struct Record {
        QString url;
        std::int64_t contentLength = 0;
        std::int64_t downloadedSize = 0;
        QString validator;
        std::vector<Part> parts;
    };

    // The state file of the download `downloadFile`, and its name.
    static TTransferStateFile For(const QString& downloadFile) { return TTransferStateFile(PathFor(downloadFile)); }
    static QString PathFor(const QString& downloadFile);

    explicit TTransferStateFile(QString path) : m_path(std::move(path)) {}
    const QString& Path() const { return m_path; }
    bool Exists() const;
    // True when the file is gone (or never was).
    bool Remove() const;

    // Whether an earlier transfer recorded the download as fetched to its end: a positive
    // ContentLength equal to DownloadedSize.
    bool RecordsFinished() const;
    // The recorded length of a finished download (see FinishedLength below), else -1.
    std::int64_t FinishedLength(const QString& validator, std::int64_t localSize) const;
    // The bytes each part keeps (see ResumeCounts below); all 0 when there is no file.
    std::vector<std::int64_t> ResumeCounts(std::int64_t contentLength, const QString& validator,
                                           const std::vector<TPartLayout>& parts, std::int64_t localSize,
                                           const std::function<void(const QString&)>& display,
                                           bool checkValidator = true) const;

    // Replaces the record (GLOBAL and every PART_ section) in one step; false with errno set when
    // the file could not be written, and then the previous file is left as it was.
    bool Write(const Record& record) const;

private:
    QString m_path;
};
