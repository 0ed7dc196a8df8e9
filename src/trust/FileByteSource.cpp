/*
 * Serves reads from a regular file opened by Open, with the size fixed when the file is opened.
 * ReadAt seeks, then loops, because one read may return fewer bytes than asked.
 */
#include "trust/FileByteSource.h"

#include "platform/RegularFile.h"

FileByteSource::FileByteSource(const QString& path) : m_path(path) {}

bool FileByteSource::Open()
{
    if (!OpenRegularFile(m_file, m_path))
        return false;
    m_size = m_file.size();
    return true;
}

bool FileByteSource::ReadAt(qint64 offset, char* buffer, qint64 length) const
{
    if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
        return false;
    if (!m_file.seek(offset))
        return false;
    qint64 done = 0;
    while (done < length) {
        const qint64 got = m_file.read(buffer + done, length - done);
        // Zero means the file ended before the size recorded by Open.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}
