// The host's language message, sent by the host simulator over a private session bus, reloads
// the language from the "Language" folder beside the program and re-captions the window, with
// the fall-backs of the language files: English there when the named file is missing, else the
// last file the scan loaded, and with no file there at all the texts from start-up stay.
#include "common/AppFrame.h"
#include "frontend/DownloaderForm.h"
#include "frontend/window/TDownloaderWindow.h"
#include "platform/BusWindow.h"
#include "platform/HostSimProcess.h"
#include "platform/PrivateSessionBus.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// A language file whose texts all carry `tag`.
QByteArray LanguageFile(const QString& tag)
{
    return QStringLiteral("[VKT_M]\r\nM_Downloading=%1 loads:\r\n[VKT_frmDownloader]\r\nlbl_Cancel.Caption=%1 cancel\r\n"
                          "lbl_Min.Caption=%1 min\r\n")
        .arg(tag)
        .toUtf8();
}

// The run ends with nothing installed, which with "/Show" shows a box; answered here.
struct SilentBoxes : IMessageBoxes {
    Answer Show(QWidget*, const QString&, const QString&, Buttons) override { return Answer::Ok; }
};

struct LanguageCase {
    const char* name;
    QStringList files;  // in the "Language" folder
    const char* hostLanguage;
    const char* tag;    // whose texts the window shows afterwards
};
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class LanguageMessage : public ::testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.IsRunning());
        // The program's own folder holds the start-up language; "Language" below it the others.
        const QString exeDir = TAppFrame().ExeDir;
        startup = exeDir + "LanguageMessageTest-Start.lng";
        languageDir = exeDir + "Language";
        QDir(languageDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(languageDir));
        ASSERT_TRUE(TestFolders::WriteAll(startup, LanguageFile("Start")));
    }
    void TearDown() override
    {
        QFile::remove(startup);
        QDir(languageDir).removeRecursively();
    }

    TestFolders folders;
    PrivateSessionBus bus;
    QString startup, languageDir;
};

TEST_P(LanguageMessage, RecaptionsTheWindow)
{
    const LanguageCase& c = GetParam();
    for (const QString& file : c.files)
        ASSERT_TRUE(TestFolders::WriteAll(languageDir + "/" + file + ".lng", LanguageFile(file)));
    ASSERT_TRUE(TestFolders::WriteAll(folders.AppData() + "/Norvik/Tidemark V6/Main.ini",
                                      QStringLiteral("[Main]\r\nLanguage=%1\r\n").arg(c.hostLanguage).toUtf8()));

    SilentBoxes boxes;
    TFrontendServices services;
    services.boxes = &boxes;
    services.terminateProcess = [](int) {};
    services.terminateApplication = [] {};
    auto owned = std::make_unique<TDownloaderWindow>();
    TDownloaderWindow* window = owned.get();
    TfrmDownloader form({"/Show", "A"}, services, std::move(owned));
    BusWindow busWindow(QStringLiteral("TfrmDownloader"));
    ASSERT_TRUE(busWindow.IsRegistered());
    QObject::connect(&busWindow, &BusWindow::MessageReceived, &form, &TfrmDownloader::WindowMessage);
    // No product list: A is passed over and the run ends, with A as its product.
    form.FormCreate();
    ASSERT_TRUE(WaitUntil([&] { return form.RunEnded(); }));
    auto text = [&](const char* name) { return window->findChild<QLabel*>(name)->text(); };
    ASSERT_EQ(text("lbl_Cancel"), "Start cancel");

    EXPECT_EQ(HostSimProcess::RunSendMode({"--to-class", "TfrmDownloader"}), 0);
    const QString tag = QString::fromLatin1(c.tag);
    EXPECT_EQ(text("lbl_Cancel"), tag + " cancel");
    EXPECT_EQ(text("lbl_Min"), tag + " min");
    EXPECT_EQ(text("lbl_Downloading"), tag + " loads: A");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageMessage,
    ::testing::Values(LanguageCase{"NamedFile", {"Deutsch", "English", "Zulu"}, "Deutsch", "Deutsch"},
                      LanguageCase{"MissingNameFallsBackToEnglish", {"Deutsch", "English", "Zulu"}, "Klingon", "English"},
                      LanguageCase{"NoEnglishKeepsTheLastScanned", {"Deutsch", "Zulu"}, "Klingon", "Zulu"},
                      LanguageCase{"EmptyFolderKeepsTheStartupTexts", {}, "Klingon", "Start"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
