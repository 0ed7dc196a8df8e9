#pragma once
// One run per download folder at a time: an advisory lock on a file in the folder, held for the
// whole run (an installer that never ends included). A second run waits for the first to end,
// within a bound, then goes on and reuses what it finished; nothing is truncated, renamed or
// launched under another run. The holder writes its process id into the file for the waiters'
// log.
#include <QString>

class TRunLock {
public:
    explicit TRunLock(QString folder);
    ~TRunLock();
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;

    // Takes the lock without waiting; true when this run holds it now. A folder where the lock
    // file cannot be made counts as held, so a read-only folder never stops a run.
    bool TryAcquire();
    // The process id the holder wrote into the lock file; 0 when none can be read.
    qint64 HolderPid() const;

private:
    QString m_path;
    int m_fd = -1;
    bool m_held = false;
};
