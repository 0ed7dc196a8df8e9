// The longest time the GUI thread's event loop goes without a turn during a whole run while the
// log sits on a slow file system. Two products of SIZE MiB each are fetched from nginx, verified
// and installed (hidden window, no host). SLOW is one of
//   lock=MS   another process holds Downloader.log's lock MS at a time, letting go for a few
//             milliseconds in between, for the whole run (a bare number means the same)
//   fuse=MS   Downloader.log is a file of a FUSE pass-through (slowfs.py) whose every open,
//             write and flush of it takes MS, bound onto its place in a private mount namespace
//             (root); the rest of the download folder stays as it is
//   fusedir=MS   the whole download folder is that pass-through: what the run's other file
//             work on the GUI thread costs on a slow file system shows too
//
//   bench_gui_stall [SLOW [SIZE_MIB]]      defaults: lock=1000 4
//
// Everything it writes goes below its work folder: $NORVIK_BENCH_WORK, else ./gui-stall-work.
// A 1 ms precise timer counts the loop's turns; every gap between two of its ticks is recorded.
#include "LoopGaps.h"
#include "frontend/DownloaderForm.h"
#include "common/Md5.h"
#include "net/PeerProcess.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <sched.h>
#include <sys/mount.h>
#include <cstdio>
#include <vector>

namespace {

QByteArray Installer(const QString& mark, int sizeMiB)
{
    QByteArray bytes = QStringLiteral("#!/bin/sh\necho installed > '%1'\nexit 0\n#").arg(mark).toUtf8();
    bytes += QByteArray(sizeMiB * 1024 * 1024, 'p');
    return bytes;
}

QString Md5Of(const QByteArray& bytes)
{
    Md5Context md5;
    md5.Update(bytes.constData(), std::size_t(bytes.size()));
    return DigestToHex(md5.Final());
}

} // namespace

int main(int argc, char** argv)
{
    QString slow = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("lock=1000");
    if (!slow.contains(QLatin1Char('=')))
        slow.prepend(QStringLiteral("lock="));
    const bool fuseDir = slow.startsWith(QLatin1String("fusedir="));
    const bool fuse = fuseDir || slow.startsWith(QLatin1String("fuse="));
    if (fuse && !fuseDir) {
        // Our own mounts, gone with the process; made before any thread exists.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::perror("a private mount namespace (needs root)");
            return 1;
        }
    }
    const int slowMs = slow.section(QLatin1Char('='), 1).toInt();
    const int sizeMiB = argc > 2 ? std::atoi(argv[2]) : 4;
    QString work = qEnvironmentVariable("NORVIK_BENCH_WORK");
    if (work.isEmpty())
        work = QDir::currentPath() + QStringLiteral("/gui-stall-work");
    QDir().mkpath(work);
    work = QDir(work).absolutePath();
    // Temporary folders (the run's, nginx's) and Qt's runtime folder go below the work folder too.
    qputenv("TMPDIR", QFile::encodeName(work));
    const QString runtime = work + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TestFolders folders;
    const QString www = folders.Path("www");
    QDir().mkpath(www);
    const QString dir = folders.CommonAppData() + "/Norvik/TMKDownloader/";
    QDir().mkpath(dir);
    // The FUSE variants: the pass-through's files live in "backing"; it is mounted on the
    // download folder, or on a folder of its own whose log is bound onto the download folder's.
    QProcess slowfs;
    const QString backing = folders.Path("backing");
    const QString slowMount = fuseDir ? dir : folders.Path("slowlog");
    const QString log = folders.LogPath();
    QDir().mkpath(backing);
    QDir().mkpath(slowMount);
    if (fuse) {
        TestFolders::WriteAll(backing + "/Downloader.log", QByteArray());
        slowfs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        slowfs.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SLOWFS_SCRIPT), backing, slowMount, QString::number(slowMs)});
        QElapsedTimer waited;
        waited.start();
        const QByteArray mountPoint = QFile::encodeName(QDir(slowMount).absolutePath());
        while (!TestFolders::ReadAll(QStringLiteral("/proc/self/mounts")).contains(" " + mountPoint + " ")) {
            if (waited.elapsed() > 10000 || slowfs.state() == QProcess::NotRunning) {
                std::fprintf(stderr, "the slow file system did not mount (python3-fusepy and fuse3 needed)\n");
                return 1;
            }
            slowfs.waitForFinished(50);
        }
        if (!fuseDir) {
            TestFolders::WriteAll(log, QByteArray());
            if (::mount(QFile::encodeName(slowMount + "/Downloader.log").constData(), QFile::encodeName(log).constData(), nullptr,
                        MS_BIND, nullptr) != 0) {
                std::perror("binding the slow log");
                return 1;
            }
        }
    }
    // A paced server, so the run lasts a few seconds and logs throughout.
    NginxServer nginx(www, QStringLiteral("limit_rate 2m;"));
    if (!nginx.Started()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    QString list;
    int order = 0;
    for (const QString& name : {QStringLiteral("A"), QStringLiteral("B")}) {
        const QByteArray bytes = Installer(folders.Path("installed-" + name), sizeMiB);
        TestFolders::WriteAll(www + "/" + name + ".sh", bytes);
        list += "[" + name + "]\r\nDownloadUrl=" + nginx.Url("/" + name + ".sh") + "\r\nmd5=" + Md5Of(bytes)
                + "\r\npmt=\r\nGroup=1\r\nOrder=" + QString::number(++order) + "\r\n";
    }
    TestFolders::WriteAll(dir + "FreeWare.dat", list.toUtf8());

    // The lock variant: another process that keeps the log's lock nearly all the time.
    if (!fuse)
        TestFolders::WriteAll(log, QByteArray());
    QProcess holder;
    if (!fuse && slowMs > 0) {
        holder.start(QStringLiteral("sh"), {"-c", "while :; do flock -x \"$1\" sleep \"$2\"; sleep 0.005; done", "sh", log,
                                            QString::number(slowMs / 1000.0, 'f', 3)});
        if (!holder.waitForStarted()) {
            std::fprintf(stderr, "the lock holder did not start\n");
            return 1;
        }
    }

    TFrontendServices services;
    services.terminateProcess = [](int) { QCoreApplication::exit(1); };
    services.terminateApplication = [] { QCoreApplication::quit(); };

    TLoopGaps gaps;
    auto form = std::make_unique<TfrmDownloader>(QStringList{"A", "B"}, services);
    gaps.Start();
    form->FormCreate();
    const int code = app.exec();
    gaps.Stop();
    const int outcome = form->Outcome();
    form.reset();
    holder.kill();
    holder.waitForFinished();
    if (gaps.Empty())
        return 1;

    const QByteArray text = TestFolders::ReadAll(log);
    if (fuse) {
        if (!fuseDir)
            ::umount2(QFile::encodeName(log).constData(), MNT_DETACH);
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), slowMount});
        if (!slowfs.waitForFinished(10000))
            slowfs.kill();
    }
    const bool installed = QFile::exists(folders.Path("installed-A")) && QFile::exists(folders.Path("installed-B"));
    std::printf("%s, 2 x %d MiB: run %.2f s, %zu loop turns, longest gap %.1f ms, p99 %.2f ms, "
                "outcome %d%s, installed %s, log lines %lld, \"Run ended\" %s\n",
                qPrintable(fuse ? QStringLiteral("log writes take %1 ms (FUSE, %2)")
                                      .arg(slowMs)
                                      .arg(fuseDir ? "whole folder" : "the log only")
                                : QStringLiteral("log lock held %1 ms at a time").arg(slowMs)),
                sizeMiB, gaps.WallSeconds(), gaps.Turns(), gaps.LongestMs(), gaps.P99Ms(), outcome,
                code == 0 ? "" : " (process end)", installed ? "both" : "not both",
                static_cast<long long>(text.count('\n')), text.contains("Run ended") ? "logged" : "missing");
    gaps.PrintLongGaps();
    return 0;
}
