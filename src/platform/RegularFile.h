#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>

// Opens `path` for reading only when it is a regular file (a link to one counts). Anything else
// - a named pipe, a device, a folder - is refused at once: opening a pipe the ordinary way waits
// for a writer, and a device may never end. When it answers false, `reason` (if given) says why
// in words, for example "a named pipe, not a regular file".
bool OpenRegularFile(QFile& file, const QString& path, QString* reason = nullptr);

// Reads the whole of `path` when it is a regular file of at most `maxBytes` bytes. Otherwise
// answers false with `reason` in words; reading stops one byte past the bound, so a file that
// grows while it is read costs no more than that.
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& reason);
