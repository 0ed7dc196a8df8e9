#pragma once
#include <QString>

// Appends one line to the shared diagnostic log in LogFolder():
//   ""         an empty line
//   "="        a separator of 31 equals signs
//   otherwise  "yyyy-mm-dd hh:mm:ss zzz " + the message verbatim
// Lines end with CR LF. Never raises; a line that cannot be written is dropped.
void WriteLog(const QString& Msg, const QString& FileName = QStringLiteral("Downloader.log"));

// The common application data folder + "/Norvik/TMKDownloader/".
QString LogFolder();

// The line WriteLog appends for `Msg`, without its line end. `stamp` is the local time text.
QString LogLine(const QString& Msg, const QString& stamp);
