// The program on a real X display with trayer as its notification area, as a person meets it:
// with "/Show" its icon sits in the tray (and comes back when the panel restarts) and a double
// click opens the skinned window; without it nothing appears at all.
#include "net/PeerProcess.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class NorvikDownloaderOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!XDisplay::Available())
            GTEST_SKIP() << "Xvfb or trayer is not installed";
        ASSERT_TRUE(display.IsRunning()) << display.Error().toStdString();
        ASSERT_TRUE(QDir().mkpath(www));
        // A large installer served slowly keeps the program busy while the test looks.
        QByteArray script("#!/bin/sh\nexit 0\n#");
        script.append(QByteArray(8 * 1024 * 1024, 'x'));
        ASSERT_TRUE(TestFolders::WriteAll(www + "/big.sh", script));
        nginx = std::make_unique<NginxServer>(www, QStringLiteral("limit_rate 128k;"));
        ASSERT_TRUE(nginx->Started()) << nginx->Log().toStdString();
        ASSERT_TRUE(TestFolders::WriteAll(
            www + "/list.ini", QStringLiteral("[Big]\r\nDownloadUrl=%1\r\nmd5=00\r\nGroup=1\r\nOrder=1\r\n").arg(nginx->Url("/big.sh")).toUtf8()));
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void Start(bool show)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(env);
        QStringList args{"/Config=" + nginx->Url("/list.ini"), "Big"};
        if (show)
            args.prepend("/Show");
        program.start(QStringLiteral(NORVIK_DOWNLOADER), args);
        ASSERT_TRUE(program.waitForStarted(5000));
    }
    bool HasTrayIcon() const { return !display.TrayIcons().isEmpty(); }
    bool WindowShown() const
    {
        for (const XDisplay::Window& w : display.Windows())
            if (w.name.startsWith("Downloader") && display.IsViewable(w.id))
                return true;
        return false;
    }
    bool DownloadStarted() const { return QFileInfo::exists(folders.CommonAppData() + "/Norvik/TMKDownloader/Big.exe.dat"); }

    XDisplay display;
    TestFolders folders;
    const QString www = folders.Path("www");
    std::unique_ptr<NginxServer> nginx;
    QProcess program;
};

TEST_F(NorvikDownloaderOnX11, WithShowTheIconStaysInTheTrayAndOpensTheWindow)
{
    Start(true);
    ASSERT_TRUE(WaitUntil([&] { return HasTrayIcon(); }, 15000)) << "no tray icon";
    EXPECT_FALSE(WindowShown()); // the window starts in the tray

    display.StopTray();
    ASSERT_TRUE(display.StartTray());
    ASSERT_TRUE(WaitUntil([&] { return HasTrayIcon(); }, 15000)) << "the icon did not come back";
    ASSERT_EQ(program.state(), QProcess::Running);

    // Two clicks after the balloon has gone; Qt joins clicks within its double-click time.
    QThread::msleep(600);
    const XDisplay::Window icon = display.TrayIcons().constFirst();
    ASSERT_TRUE(display.Click(icon.geometry.center(), 1, 2));
    EXPECT_TRUE(WaitUntil([&] { return WindowShown(); }, 10000)) << "a double click did not open the window\n"
                                                                  << display.Run("xwininfo", {"-root", "-tree"}).toStdString();
}

TEST_F(NorvikDownloaderOnX11, WithoutShowNothingAppears)
{
    Start(false);
    ASSERT_TRUE(WaitUntil([&] { return DownloadStarted(); }, 15000));
    // Well past the start-up tray message.
    QThread::msleep(1500);
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(HasTrayIcon());
    EXPECT_FALSE(WindowShown());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
