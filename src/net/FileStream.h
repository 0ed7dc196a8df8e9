#pragma once
// The local file of a download: positioned writes straight to the file descriptor (no buffer of
// our own, so every byte counted has been handed to the kernel) and a flush to the disk.
#include <QString>
#include <cstdint>

class TFileStream {
public:
    TFileStream() = default;
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Opens for writing, creating the file; Truncate empties an existing one. On failure the
    // text says why.
    bool Open(const QString& path, bool Truncate, QString& error);
    // Opens an existing file for reading only: a finished download that is only checked again
    // holds no descriptor that would keep the file from being started.
    bool OpenReadOnly(const QString& path, QString& error);
    // A stream opened read-only becomes writable (the file is opened again for writing).
    bool MakeWritable(QString& error);
    bool IsOpen() const { return m_fd >= 0; }
    bool IsWritable() const { return m_fd >= 0 && m_writable; }
    // The open file's descriptor, -1 when closed; the stream keeps owning it.
    int Descriptor() const { return m_fd; }
    bool WriteAt(std::int64_t offset, const char* data, std::int64_t count);
    // Forces the written data to the disk.
    bool Flush();
    std::int64_t Size() const;
    bool Resize(std::int64_t size);
    // Closes the file; false (with errno set) when the system reports an error.
    bool Close();

private:
    bool OpenWith(const QString& path, int flags, QString& error);

    int m_fd = -1;
    bool m_writable = false;
    QString m_path;
};
