#pragma once
#include "trust/ByteSource.h"

#include <QFile>
#include <QString>

// A file read on demand; installers can be large, so nothing is held in memory.
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(const QString& path);
    // False for anything but a regular file.
    bool Open();
    qint64 Size() const override { return m_size; }
    bool ReadAt(qint64 offset, char* buffer, qint64 length) const override;

private:
    QString m_path;
    mutable QFile m_file;
    qint64 m_size = 0;
};
