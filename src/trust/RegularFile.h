#pragma once
#include <QFile>
#include <QString>

// Opens `path` for reading only when it is a regular file (a link to one counts). Anything else
// - a named pipe, a device, a folder - is refused at once: opening a pipe the ordinary way waits
// for a writer, and a device may never end.
bool OpenRegularFile(QFile& file, const QString& path);
