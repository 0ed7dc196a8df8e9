/*
 * Copies a range out of the caller's view and refuses any range outside it. A zero-length read
 * succeeds with nothing copied.
 */
#include "trust/MemoryByteSource.h"

#include <cstring>

bool MemoryByteSource::ReadAt(qint64 offset, char* buffer, qint64 length) const
{
    if (offset < 0 || length < 0 || offset > m_bytes.size() || length > m_bytes.size() - offset)
        return false;
    if (length > 0)
        std::memcpy(buffer, m_bytes.data() + offset, size_t(length));
    return true;
}
