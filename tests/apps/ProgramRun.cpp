/*
 * Starts a program under test with its home and XDG folders moved into the test's folder and that
 * folder as its working directory, then either forces Qt's offscreen platform or removes every
 * display variable. Caller extras are applied last. RunProgram wraps StartProgram: it waits up to
 * a minute, kills the process on timeout, and collects the exit code and both output streams
 * decoded from the local 8-bit encoding. WriteMarkingInstaller writes a shell script and returns
 * the MD5 hex of the exact bytes written, or an empty string if the write fails.
 */
#include "ProgramRun.h"

#include "common/Md5.h"

#include <QProcess>

void StartProgram(QProcess& process, const TestFolders& folders, const QString& program, const QStringList& args,
                  Display display, const QProcessEnvironment& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", folders.Path("home"));
    env.insert("XDG_CONFIG_HOME", folders.Path("home/.config"));
    env.insert("XDG_DATA_HOME", folders.Path("home/.local/share"));
    if (display == Display::Offscreen) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        // All three are removed so the program can reach neither an X nor a Wayland display, nor a
        // platform chosen by the caller's environment.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
    }
    // Extras are inserted after the folder variables, so an extra entry with the same name
    // replaces HOME or the XDG values.
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folders.Root());
    process.start(program, args);
}

ProgramRun RunProgram(const TestFolders& folders, const QString& program, const QStringList& args, Display display,
                      const QProcessEnvironment& extra)
{
    QProcess process;
    StartProgram(process, folders, program, args, display, extra);
    ProgramRun run;
    // 60000 ms is the one-minute bound; a false result leaves finished false, and the caller sees
    // that rather than an error.
    run.finished = process.waitForFinished(60000);
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QString WriteMarkingInstaller(const QString& file, const QString& mark)
{
    // The mark path sits inside single quotes, and the script writes its arguments and a newline
    // there; run with "/run", the mark file holds "/run\n".
    const QByteArray script = QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(mark).toUtf8();
    if (!TestFolders::WriteAll(file, script))
        return {};
    // The digest covers the same bytes that were written, so it matches an md5= line in a download
    // list.
    Md5Context md5;
    md5.Update(script.constData(), std::size_t(script.size()));
    return DigestToHex(md5.Final());
}
