#pragma once
#include "trust/ByteSource.h"

#include <QByteArrayView>

// Bytes held by the caller; they must outlive the source.
class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(QByteArrayView bytes) : m_bytes(bytes) {}
    qint64 Size() const override { return m_bytes.size(); }
    bool ReadAt(qint64 offset, char* buffer, qint64 length) const override;

private:
    QByteArrayView m_bytes;
};
