// The longest time the GUI thread's event loop goes without a turn during a whole run: a signed
// installer of SIZE MiB whose digest differs from the list's (so the digest, the host message,
// the signature check and the second host message all happen), served by nginx, with a host
// that answers each message after DELAY ms.
//
//   bench_gui_gap [SIZE_MIB [DELAY_MS]]      defaults: 1024 3000
//
// A 1 ms precise timer counts the loop's turns; every gap between two of its ticks is recorded.
#include "LoopGaps.h"
#include "PeWriter.h"
#include "TestPki.h"
#include "frontend/DownloaderForm.h"
#include "net/PeerProcess.h"
#include "platform/DBusHostBus.h"
#include "platform/HostSimProcess.h"
#include "platform/PrivateSessionBus.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sizeMiB = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 3000;

    TestFolders folders;
    const QString www = folders.Path("www");
    QDir().mkpath(www);
    TestPki pki;
    if (!pki.Create(folders.Path("pki"))) {
        std::fprintf(stderr, "pki: %s\n", qPrintable(pki.Error()));
        return 1;
    }
    PeSpec spec;
    spec.codeSize = sizeMiB * 1024 * 1024;
    if (!TestFolders::WriteAll(folders.Path("big.in"), WritePe(spec)) || !pki.Sign(folders.Path("big.in"), www + "/big.exe", {})) {
        std::fprintf(stderr, "signing failed: %s\n", qPrintable(pki.Error()));
        return 1;
    }
    QFile::remove(folders.Path("big.in"));
    folders.env.Set("NORVIK_TRUST_ROOTS", pki.RootsFolder());
    const QString runner = folders.Path("runner.sh");
    TestFolders::WriteAll(runner, "#!/bin/sh\nexit 0\n");
    QFile(runner).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    folders.env.Set("NORVIK_WINE", runner);

    NginxServer nginx(www);
    PrivateSessionBus bus;
    HostSimProcess host({"--record", folders.Path("record.txt"), "--delay", QString::number(delayMs)});
    if (!nginx.Started() || !bus.IsRunning() || !host.IsReady()) {
        std::fprintf(stderr, "peers did not start\n");
        return 1;
    }
    const QString dir = folders.CommonAppData() + "/Norvik/TMKDownloader/";
    QDir().mkpath(dir);
    TestFolders::WriteAll(dir + "FreeWare.dat",
                          QStringLiteral("[Big]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=\r\nGroup=1\r\nOrder=1\r\n")
                              .arg(nginx.Url("/big.exe"), QString(32, QLatin1Char('f')))
                              .toUtf8());

    DBusHostBus hostBus(bus.Connect());
    TFrontendServices services;
    services.hostBus = &hostBus;
    services.terminateProcess = [](int) { QCoreApplication::exit(1); };
    services.terminateApplication = [] { QCoreApplication::quit(); };

    TLoopGaps gaps;
    TfrmDownloader form({"Big"}, services);
    // With QT_MESSAGE_PATTERN="%{time process} %{message}" this line ties the gaps below to the
    // traces (QT_LOGGING_RULES=norvik.trace.debug=true).
    gaps.Start();
    qInfo("bench: the run starts");
    form.FormCreate();
    const int code = app.exec();
    gaps.Stop();
    if (gaps.Empty())
        return 1;
    std::printf(
        "size %d MiB, host delay %d ms: run %.2f s, %zu loop turns, longest gap %.1f ms, p99 %.2f ms, outcome %d%s\n",
        sizeMiB, delayMs, gaps.WallSeconds(), gaps.Turns(), gaps.LongestMs(), gaps.P99Ms(), form.Outcome(),
        code == 0 ? "" : " (process end)");
    gaps.PrintLongGaps();
    std::printf("host record:\n%s", TestFolders::ReadAll(folders.Path("record.txt")).constData());
    return 0;
}
