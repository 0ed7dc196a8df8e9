// libFuzzer target for the resume decision of the multi-part transfer: the input is the state
// file an earlier run left beside a partial download of a fixed size (PartialSize bytes of a
// ContentLength-byte resource), read into lines as the transfer reads it. The first input byte picks the layout the
// new run has: bits 0-2 the part count (1-8), bit 3 whether the server takes ranges, bit 4
// whether the probe reported the validator the seeds carry. The rest is the state file.
//
// The decision must never keep a count its layout cannot hold, a partial count for a stream
// without ranges, or bytes the local file does not have.
#include "FuzzSupport.h"
#include "common/IniFile.h"
#include "net/TransferState.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::int64_t ContentLength = 1000;
constexpr std::int64_t PartialSize = 600;
// The validator of the seed state files (what their server sent as its ETag).
const char* const SeedValidator = "\"fuzz-seed-1\"";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const TIniLines state(DecodeTextLines(QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))));

    const int partCount = 1 + (data[0] & 7);
    const bool ranges = data[0] & 8;
    const QString validator = data[0] & 16 ? QString::fromLatin1(SeedValidator) : QString();
    const std::vector<TPartLayout> parts = SplitIntoParts(ContentLength, partCount, ranges);
    const std::int64_t localSize = PartialSize;

    const std::vector<std::int64_t> counts = ResumeCounts(state, ContentLength, validator, parts, localSize, [](const QString&) {});
    FUZZ_CHECK(counts.size() == parts.size(), QString());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TPartLayout& part = parts[i];
        const std::int64_t count = counts[i];
        const QString detail = QStringLiteral("part %1 [%2, %3] need %4 count %5")
                                   .arg(part.Index).arg(part.StartOffset).arg(part.EndOffset).arg(part.Need).arg(count);
        FUZZ_CHECK(count >= 0, detail);
        FUZZ_CHECK(count <= part.EndOffset - part.StartOffset + 1, detail);
        FUZZ_CHECK(part.Ranged || count == 0 || count == part.Need, detail);
        FUZZ_CHECK(count == 0 || part.StartOffset + count <= localSize, detail);
    }
    return 0;
}
