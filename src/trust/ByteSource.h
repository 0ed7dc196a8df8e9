#pragma once
// Random access to the bytes of an image, so the verifier runs the same over a file and over
// memory (tests, fuzzing).
#include <QtGlobal>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 Size() const = 0;
    // Fills `buffer` with exactly `length` bytes from `offset`; false when any of them is missing.
    virtual bool ReadAt(qint64 offset, char* buffer, qint64 length) const = 0;
};
