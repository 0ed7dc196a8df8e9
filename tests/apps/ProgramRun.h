#pragma once
// A program of ours started as the host starts it, for the tests of whole programs: its home and
// XDG folders in the test's folder (the test's folder overrides reach it through the
// environment), the test's folder as its working folder.
#include "support/TestEnv.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProgramRun {
    int exitCode = -1;
    bool finished = false;
    QString out;    // standard output
    QString errors; // standard error
};

// Offscreen: Qt's offscreen platform. None: a machine with no display at all, as a host service
// may start the program.
enum class Display { Offscreen, None };

// Starts the program as RunProgram does and returns at once; the caller waits for its end.
void StartProgram(QProcess& process, const TestFolders& folders, const QString& program, const QStringList& args,
                  Display display = Display::Offscreen, const QProcessEnvironment& extra = QProcessEnvironment());

// Runs the program to its end (at most a minute); `extra` is added to the environment.
ProgramRun RunProgram(const TestFolders& folders, const QString& program, const QStringList& args,
                      Display display = Display::Offscreen, const QProcessEnvironment& extra = QProcessEnvironment());

// Writes an installer to `file` that writes its arguments to `mark`; answers its MD5.
QString WriteMarkingInstaller(const QString& file, const QString& mark);
