#pragma once
#include <QString>

// Appends one line to the shared diagnostic log in LogFolder():
//   ""         an empty line
//   "="        a separator of 31 equals signs
//   otherwise  "yyyy-mm-dd hh:mm:ss zzz " + the message verbatim
// Lines end with CR LF. Never raises. The line (its time and its file) is settled at the call;
// the log's own thread appends it, so the caller never waits for the file, its lock or the
// disk. Lines reach the file in the order of the calls, and none is dropped for a lock held by
// another process (past a bound of 2 s the append goes in without it).
void WriteLog(const QString& Msg, const QString& FileName = QStringLiteral("Downloader.log"));

// A run of this process begins: the log takes lines (again, after an earlier run's last).
void BeginLogRun();

// Appends a run's last line as WriteLog does. Once every run begun has written its last line,
// that line stays the file's last for this process: lines asked for later (from any thread) go
// to standard error instead.
void WriteLastLog(const QString& Msg, const QString& FileName = QStringLiteral("Downloader.log"));

// Waits until every line asked for before the call is in its file, at most `timeoutMs` (a
// negative value: without a bound). True when they all are. A process that ends by _exit calls
// it first; a normal end (return from main, exit) writes what is left by itself, within 10 s.
bool FlushLog(int timeoutMs = -1);

// For a fatal signal's handler: sleeps until the lines queued before the call are in their file,
// at most `timeoutMs`, taking no lock and allocating nothing. True when they are.
bool WaitForLogInSignal(int timeoutMs);

// The common application data folder + "/Norvik/TMKDownloader/".
QString LogFolder();

// The line WriteLog appends for `Msg`, without its line end. `stamp` is the local time text.
QString LogLine(const QString& Msg, const QString& stamp);

// How long an append waits for the lock of another process before it goes in without it; for
// tests, which need the wait longer or shorter than the programs' 2 s.
void SetLogLockWaitMs(int ms);
