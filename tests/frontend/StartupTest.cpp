/*
 * Checks the downloader's start-up against fakes: command-line parsing and unknown-switch
 * detection, the choice of download folder by free space, the system-drive check, and reading
 * proxy and language settings from the host's ini file. Form tests build a TfrmDownloader through
 * StartupFixture::MakeForm, whose service callbacks record boxes, process and application ends and
 * posted reports instead of acting on them. Each form test first sets drives.drives, then calls
 * FormCreate and Settle before checking. Parser and setting tests call the free functions directly
 * from tables of cases.
 */
#include "FakeDrives.h"
#include "frontend/CommandLine.h"
#include "frontend/DownloaderForm.h"
#include "frontend/HostSettings.h"
#include "support/TestEnv.h"
#include "support/TraceCapture.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

namespace {

// 1024 * 1024 is computed in int and fits; MiB itself is std::uint64_t, so products such as 500 *
// MiB are done in 64 bits and cannot overflow.
constexpr std::uint64_t MiB = 1024 * 1024;

// Stands in for real message boxes: every call is appended to shown in order and is always
// answered Ok, so no test waits on a dialog.
struct RecordingBoxes : IMessageBoxes {
    struct Box {
        QString title, text;
    };
    std::vector<Box> shown;
    Answer Show(QWidget*, const QString& title, const QString& text, Buttons) override
    {
        shown.push_back({title, text});
        return Answer::Ok;
    }
};

// A form wired to fakes: the drive table, message boxes, process ends and reports are recorded.
struct StartupFixture : ::testing::Test {
    TestFolders folders;
    FakeDrives drives;
    RecordingBoxes boxes;
    std::vector<int> processEnds;
    int applicationEnds = 0;
    // Each posted report as its first argument (the isSubmit flag) and its field list, in call
    // order.
    std::vector<std::pair<int, QStringList>> reports;

    // Only the services set here are replaced; reportLanguageName always answers German, which is
    // why ReportLang() and the ninth report field read German.
    std::unique_ptr<TfrmDownloader> MakeForm(const QStringList& args)
    {
        TFrontendServices services;
        services.drives = &drives;
        services.boxes = &boxes;
        services.terminateProcess = [this](int code) { processEnds.push_back(code); };
        services.terminateApplication = [this] { ++applicationEnds; };
        services.submitDownloaderInfo = [this](int isSubmit, const QStringList& fields) {
            reports.emplace_back(isSubmit, fields);
        };
        services.reportLanguageName = [] { return QStringLiteral("German"); };
        return std::make_unique<TfrmDownloader>(args, services);
    }

    // Lets the form's slow steps (report posts) and what follows them run.
    static void Settle(TfrmDownloader& form) { ASSERT_TRUE(WaitUntil([&] { return form.Idle(); })); }

    // The shared log stays in the default folder whatever folder the downloads use; nothing else
    // may be there.
    bool HoldsAtMostTheLog(const QString& folder) const
    {
        // Hidden entries are listed too, so a hidden leftover also fails the check; a folder that
        // does not exist lists nothing and passes.
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return entries.isEmpty() || entries == QStringList{"Downloader.log"};
    }

    // Ends in a slash because DownloadDir() is compared with it as a plain string.
    QString DefaultFolder() const { return folders.CommonAppData() + "/Norvik/TMKDownloader/"; }
    // The shared data folder sits on a drive of its own ("C"); "/" holds the system folder.
    QString DataRoot() const { return folders.CommonAppData() + '/'; }
    // A separate folder under the test's root that the drive table presents as a second drive.
    QString SecondRoot() const { return folders.Path("d") + '/'; }
    // The system drive is left out of the drive list so the walk never moves a folder onto the
    // real root of the machine running the test.
    FakeDrives::Drive System() const { return {"/", DriveType::Fixed, 500 * MiB, false, false}; }
};

} // namespace

// ---- command line --------------------------------------------------------------------------

struct CommandLineCase {
    const char* name;
    QStringList args;
    bool show;
    bool useConfig;
    QString configUrl;
    QString lang;
    QString product;
    QStringList products;
};
// gtest prints a failing parameter through this, so the case name appears instead of the struct's
// raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }


class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, Parses)
{
    const CommandLineCase& c = GetParam();
    TCommandLine options;
    // ParseCommandLine fills a default-constructed TCommandLine, and every case compares all six
    // fields, so an option that leaks into another field also fails.
    ParseCommandLine(c.args, options);
    EXPECT_EQ(options.FShowUI, c.show);
    EXPECT_EQ(options.FUseConfig, c.useConfig);
    EXPECT_EQ(options.FConfigUrl, c.configUrl);
    EXPECT_EQ(options.FLangName, c.lang);
    EXPECT_EQ(options.FProduct, c.product);
    EXPECT_EQ(options.FProducts, c.products);
}

// In ProductOptionAnywhere "/Product=" is found inside "x/Product=abc" and only that text is cut,
// leaving "xabc" as the product and no product name. OnlyFirstOccurrenceRemoved shows the cut
// happens once, so a later "/Config=" inside the URL stays. Switches match whole but in any case,
// a later /Config wins, an empty value still turns config on, and product names keep their order
// and duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"ShowAlone", {"/Show"}, true, false, "", "", "norvik", {}},
        CommandLineCase{"ShowIgnoresCase", {"/sHOW", "A"}, true, false, "", "", "norvik", {"A"}},
        CommandLineCase{"ShowMustBeWhole", {"/Show2"}, false, false, "", "", "norvik", {"/Show2"}},
        CommandLineCase{"LangAndProduct", {"/lang=German.LNG", "A"}, false, false, "", "German.LNG", "norvik", {"A"}},
        CommandLineCase{"ProductOptionAnywhere", {"x/Product=abc"}, false, false, "", "", "xabc", {}},
        CommandLineCase{"SecondConfigWins", {"/Config=http://a/1", "/CONFIG=http://b/2"}, false, true, "http://b/2", "", "norvik", {}},
        CommandLineCase{"OnlyFirstOccurrenceRemoved", {"/Config=http://h/Config=x"}, false, true, "http://h/Config=x", "", "norvik", {}},
        CommandLineCase{"ProductsKeepOrder", {"B", "/Show", "A", "B"}, true, false, "", "", "norvik", {"B", "A", "B"}},
        CommandLineCase{"EmptyConfigValue", {"/Config="}, false, true, "", "", "norvik", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Switches the program does not know stay product names, and are the ones it says so about.
struct UnknownSwitchCase {
    const char* name;
    // Passed as UnknownSwitches' second argument; when false, even the known /Show is reported.
    bool hasOptions;
    QStringList args;
    QStringList unknown;
};

void PrintTo(const UnknownSwitchCase& c, std::ostream* os) { *os << c.name; }

class UnknownSwitchTest : public ::testing::TestWithParam<UnknownSwitchCase> {};

TEST_P(UnknownSwitchTest, Found)
{
    EXPECT_EQ(UnknownSwitches(GetParam().args, GetParam().hasOptions), GetParam().unknown);
}

// Only arguments that start with "/" or "-" count as switches: "x/Product=abc" is not reported,
// and with hasOptions false the bare handle argument is not either, while the dashed one is.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownSwitchTest,
    ::testing::Values(
        UnknownSwitchCase{"KnownOptions", true, {"/Show", "/lang=German", "/Config=http://h/l", "/Product=x", "A"}, {}},
        UnknownSwitchCase{"QuestionMark", true, {"/?"}, {"/?"}},
        UnknownSwitchCase{"MisspeltAndDashed", true, {"/Shw", "A", "-v", "/Show2", "B"}, {"/Shw", "-v", "/Show2"}},
        UnknownSwitchCase{"OptionInsideAProductName", true, {"x/Product=abc"}, {}},
        UnknownSwitchCase{"FixpointHasNoOptions", false, {"/Show", "A", "FixpointHandle=12"}, {"/Show"}},
        UnknownSwitchCase{"FixpointHandleOnlyLast", false, {"-FixpointHandle=1", "A"}, {"-FixpointHandle=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- download folder -----------------------------------------------------------------------

TEST_F(StartupFixture, FolderStaysOnItsDriveWhenThereIsRoom)
{
    // Only "/" is listed, with 500 MiB; the default folder is kept and created, and nothing is
    // reported.
    drives.drives = {{"/", DriveType::Fixed, 500 * MiB}};
    auto form = MakeForm({"A"});
    form->FormCreate();
    Settle(*form);
    EXPECT_EQ(form->DownloadDir(), DefaultFolder());
    EXPECT_TRUE(QDir(DefaultFolder()).exists());
    EXPECT_TRUE(reports.empty());
}


TEST_F(StartupFixture, LowDriveMovesTheFolderToTheFirstDriveWithRoom)
{
    const QString d = SecondRoot();
    // The data drive's 49 MiB is just under the 50 MiB rule checked in DiskSpaceRule, so the
    // folder goes to d with 60 MiB; "/" is listed first with 500 MiB, yet the folder does not end
    // up there.
    drives.drives = {System(), {DataRoot(), DriveType::Fixed, 49 * MiB}, {d, DriveType::Fixed, 60 * MiB}};
    auto form = MakeForm({"A"});
    form->FormCreate();
    Settle(*form);
    // The rest of the path is kept below the new root.
    const QString expected = d + "Norvik/TMKDownloader/";
    EXPECT_EQ(form->DownloadDir(), expected);
    EXPECT_TRUE(QDir(expected).exists());
    EXPECT_TRUE(HoldsAtMostTheLog(DefaultFolder()));
    EXPECT_TRUE(reports.empty());
}

TEST_F(StartupFixture, RemovableDriveListedFirstIsTaken)
{
    // Removable drives never count as low, so a, with only 1 MiB, is taken because it comes first
    // in the list, ahead of the fixed drive with room.
    const QString a = folders.Path("a") + '/';
    const QString d = SecondRoot();
    drives.drives = {{a, DriveType::Removable, 1 * MiB}, System(), {DataRoot(), DriveType::Fixed, 49 * MiB},
                     {d, DriveType::Fixed, 60 * MiB}};
    auto form = MakeForm({"A"});
    form->FormCreate();
    Settle(*form);
    EXPECT_EQ(form->DownloadDir(), a + "Norvik/TMKDownloader/");
    EXPECT_TRUE(QDir(form->DownloadDir()).exists());
}

TEST_F(StartupFixture, NoUsableDriveReportsOnceAndGoesOn)
{
    const QString d = SecondRoot();
    // d has only 10 MiB and the data drive 49 MiB, so no listed drive is usable: the folder stays
    // at the default, one report is posted, and start-up ends the application once rather than the
    // process.
    drives.drives = {System(), {DataRoot(), DriveType::Fixed, 49 * MiB}, {d, DriveType::Fixed, 10 * MiB}};
    auto form = MakeForm({"/Product=abc", "A"});
    form->FormCreate();
    Settle(*form);
    EXPECT_EQ(form->DownloadDir(), DefaultFolder());
    EXPECT_TRUE(HoldsAtMostTheLog(DefaultFolder()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 1);
    // The seventh field keeps the default product although Product() returns abc, and the ninth is
    // the fake report language.
    const QStringList expected = {form->Guid(), "0", "0", "0", "3", "0", "norvik", "0", "German", ""};
    EXPECT_EQ(reports[0].second, expected);
    EXPECT_EQ(form->Product(), "abc");
    EXPECT_TRUE(processEnds.empty()); // start-up went on
    EXPECT_EQ(applicationEnds, 1);
}

TEST_F(StartupFixture, UnknownFreeSpaceCountsAsRoom)
{
    TraceCapture traces;
    // std::nullopt leaves the drive's free space unknown; IsDiskSpaceLow then treats it as room
    // and writes one trace line.
    drives.drives = {{"/", DriveType::Fixed, std::nullopt}};
    auto form = MakeForm({"A"});
    EXPECT_FALSE(form->IsDiskSpaceLow("/", 50 * MiB));
    EXPECT_EQ(traces.Lines(), QStringList{"IsDiskSpaceLow: free space of / unknown"});
}

TEST_F(StartupFixture, DiskSpaceRule)
{
    struct Case {
        DriveType type;
        std::uint64_t free;
        bool readOnly;
        bool low;
    };
    // Edges of the 50 MiB threshold: exactly 50 MiB is enough and one byte less is low, so only a
    // writable fixed drive below it is low; a read-only fixed drive and every other type pass with
    // a single free byte.
    const Case cases[] = {
        {DriveType::Fixed, 49 * MiB, false, true},     {DriveType::Fixed, 50 * MiB, false, false},
        {DriveType::Fixed, 50 * MiB - 1, false, true}, {DriveType::Fixed, 1, true, false},
        {DriveType::Removable, 1, false, false},       {DriveType::Remote, 1, false, false},
        {DriveType::CdRom, 1, false, false},           {DriveType::RamDisk, 1, false, false},
        {DriveType::Unknown, 1, false, false},
    };
    for (const Case& c : cases) {
        // Each case replaces the whole table and builds a new form before asking.
        drives.drives = {{"/", c.type, c.free, c.readOnly}};
        auto form = MakeForm({"A"});
        EXPECT_EQ(form->IsDiskSpaceLow("/", 50 * MiB), c.low) << int(c.type) << " " << c.free;
    }
}

// ---- system drive --------------------------------------------------------------------------

TEST_F(StartupFixture, LowSystemDriveReportsAndEndsWithoutBoxWhenHidden)
{
    // 99 MiB on the system drive is below the 100MB the box text names, so start-up stops with
    // LastError 3 and a process end with code 0. Without /Show no box appears but the report is
    // still posted, and the application end is never reached.
    drives.drives = {{"/", DriveType::Fixed, 99 * MiB}};
    auto form = MakeForm({"A"});
    form->FormCreate();
    Settle(*form);
    EXPECT_EQ(form->LastError(), 3);
    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second[4], "3");
    EXPECT_EQ(processEnds, std::vector<int>{0});
    EXPECT_EQ(applicationEnds, 0); // nothing after the check ran
}

TEST_F(StartupFixture, LowSystemDriveShowsTheBoxFirstWithShow)
{
    drives.drives = {{"/", DriveType::Fixed, 99 * MiB}};
    auto form = MakeForm({"/Show", "A"});
    form->FormCreate();
    Settle(*form);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Downloader"); // the form's caption
    EXPECT_EQ(boxes.shown[0].text,
              QString::fromUtf8("Your system partition doesn\u2019t have enough free space (100MB). Please clean your "
                                "computer to make more available space to continue the installation."));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(processEnds, std::vector<int>{0});
}

TEST_F(StartupFixture, StartupStateAndTrayMessage)
{
    drives.drives = {{"/", DriveType::Fixed, 500 * MiB}};
    // No product names are given; the tray message is posted rather than sent, so the view stays
    // unminimised until the event loop runs.
    auto form = MakeForm({"/Show"});
    form->FormCreate();
    auto& view = static_cast<THiddenDownloaderView&>(form->View());
    EXPECT_TRUE(view.trayEnabled);
    EXPECT_EQ(view.progressPosition, 0);
    EXPECT_EQ(view.progressMax, 100);
    // 38 characters, the length of a GUID written with braces and hyphens.
    EXPECT_EQ(form->Guid().size(), 38);
    EXPECT_EQ(form->ReportLang(), "German");
    EXPECT_EQ(form->IsSubmit(), 1);
    EXPECT_FALSE(view.minimized);
    QCoreApplication::processEvents(); // the posted tray message
    EXPECT_TRUE(view.minimized);
    EXPECT_TRUE(processEnds.empty());
}

// ---- host settings -------------------------------------------------------------------------

TEST_F(StartupFixture, ProxySettingsFromTheHost)
{
    // No host ini file exists yet: the call fails and clears host, which started as "stale".
    QString host = "stale", port, user, password;
    EXPECT_FALSE(ReadProxySettings(host, port, user, password));
    EXPECT_TRUE(host.isEmpty());

    struct Case {
        const char* text;
        bool enabled;
        const char* host;
    };
    // EnableProxy must read as a non-zero number: 0 and "yes" leave the proxy off, and 1 and 2
    // turn it on. The last case shows section and key names match in any case.
    const Case cases[] = {
        {"[Auto Update]\r\nEnableProxy=0\r\nHost=proxy\r\nPort=3128\r\n", false, ""},
        {"[Auto Update]\r\nEnableProxy=yes\r\nHost=proxy\r\n", false, ""},
        {"[Auto Update]\r\nEnableProxy=1\r\nHost=proxy\r\nPort=3128\r\nUserName=u\r\nPassword=p w\r\n", true, "proxy"},
        {"[auto update]\r\nenableproxy=2\r\nhost=proxy\r\n", true, "proxy"},
    };
    // The same file is rewritten each round, so each case sees only its own text; when the proxy
    // is off, port, user and password come back empty.
    for (const Case& c : cases) {
        ASSERT_TRUE(TestFolders::WriteAll(folders.AppData() + "/norvik/tidemark v6/main.ini", c.text));
        EXPECT_EQ(ReadProxySettings(host, port, user, password), c.enabled) << c.text;
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.text;
        if (!c.enabled) {
            EXPECT_TRUE(port.isEmpty() && user.isEmpty() && password.isEmpty());
        }
    }
    // The last case is enabled but has no Port key, so port is empty; the next write checks all
    // four values, including a password with a space.
    EXPECT_EQ(port, "");
    ASSERT_TRUE(TestFolders::WriteAll(folders.AppData() + "/norvik/tidemark v6/main.ini",
                                      "[Auto Update]\r\nEnableProxy=1\r\nHost=h\r\nPort=8080\r\nUserName=u\r\nPassword=p w\r\n"));
    EXPECT_TRUE(ReadProxySettings(host, port, user, password));
    EXPECT_EQ(QStringList({host, port, user, password}), QStringList({"h", "8080", "u", "p w"}));
}

TEST_F(StartupFixture, HostLanguage)
{
    // With no ini file the name falls back to English, and each call leaves one "Result:" trace
    // line.
    TraceCapture traces;
    QString name;
    ReadHostLanguage(name);
    EXPECT_EQ(name, "English");
    ASSERT_TRUE(TestFolders::WriteAll(folders.AppData() + "/Norvik/Tidemark V6/Main.Ini", "[Main]\r\nLanguage=German\r\n"));
    ReadHostLanguage(name);
    EXPECT_EQ(name, "German");
    EXPECT_EQ(traces.Lines(), QStringList({"Result: English", "Result: German"}));
}
