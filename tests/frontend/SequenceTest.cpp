// Whole runs of the downloader's main form against real peers: nginx serves the product list and
// the installers (small shell scripts, or a signed executable image), a private dbus-daemon
// carries the messages to the host simulator, and the installers really run.
#include "SequenceFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>


TEST_F(SequenceTest, TwoVerifiedProductsAreReportedInTheOrderTheirInstallersEnd)
{
    // A's installer ends only once the host has heard of B, although A's download and installer
    // start first.
    Serve("a.sh", Script("A", AfterHostHeard(kWParamB)));
    Serve("b.sh", Script("B"));
    WriteList(Section("A", "a.sh", "2", "5", {}, "/S --dir \"C:\\Program Files\\A\"") + Section("B", "b.sh", "65537", "1"));

    EXPECT_EQ(Run({"A", "B"}), 2);
    EXPECT_EQ(Record(), (std::vector<HostMessage>{Installed(kWParamB), Installed(kWParamA)}));
    // The parameters reach the installer as separate arguments, quotes taken off, no shell.
    EXPECT_EQ(TestFolders::ReadAll(Mark("A")), "/S --dir C:\\Program Files\\A\n");
    EXPECT_EQ(applicationEnds, 1);
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(processEnds.empty());
}

// B's digest differs from the list's and B is not a trusted image: the host hears 0 for B at
// once, B's files are set aside and never run; with "/Show" one box follows A's installer.
TEST_F(SequenceTest, AnUntrustedFileWithTheWrongDigestIsSetAside)
{
    Serve("a.sh", Script("A"));
    Serve("b.sh", Script("B"));
    WriteList(Section("A", "a.sh", "2", "5") + Section("B", "b.sh", "65537", "1", QString(32, QLatin1Char('0'))));

    EXPECT_EQ(Run({"/Show", "A", "B"}), 1);
    const auto record = Record();
    EXPECT_TRUE(Contains(record, Rejected(kWParamB)));
    EXPECT_TRUE(Contains(record, Installed(kWParamA)));
    EXPECT_EQ(record.size(), 2u);
    EXPECT_FALSE(Exists("B.exe"));
    EXPECT_FALSE(Exists("B.exe.dat"));
    EXPECT_TRUE(Exists("B.exe.bak"));
    EXPECT_TRUE(Exists("B.exe.dat.bak"));
    EXPECT_FALSE(QFileInfo::exists(Mark("B")));
    EXPECT_EQ(boxes.texts, QStringList{"The downloaded file is corrupt. Please try again later."});
}

// An older run left B's files set aside: the newer ones replace them, and no state file is left
// beside them once the session has gone, so the next run fetches B afresh.
TEST_F(SequenceTest, ASetAsideFileReplacesAnOlderOneOfTheSameName)
{
    Serve("b.sh", Script("B"));
    WriteList(Section("B", "b.sh", "65537", "1", QString(32, QLatin1Char('0'))));
    ASSERT_TRUE(TestFolders::WriteAll(DownloadDir() + "B.exe.bak", "older installer"));
    ASSERT_TRUE(TestFolders::WriteAll(DownloadDir() + "B.exe.dat.bak", "[GLOBAL]\r\nContentLength=15\r\n"));

    EXPECT_EQ(Run({"B"}), 0);
    form.reset(); // the program ends: every session is freed
    EXPECT_EQ(TestFolders::ReadAll(DownloadDir() + "B.exe.bak"), TestFolders::ReadAll(www + "/b.sh"));
    EXPECT_TRUE(TestFolders::ReadAll(DownloadDir() + "B.exe.dat.bak").contains("DownloadedSize="));
    EXPECT_FALSE(Exists("B.exe"));
    EXPECT_FALSE(Exists("B.exe.dat")) << TestFolders::ReadAll(folders.LogPath()).toStdString();
}

// The same, but B is a signed executable image of the full size: it is installed anyway.
TEST_F(SequenceTest, ASignedImageOfFullSizeIsInstalledDespiteItsDigest)
{
    ASSERT_TRUE(ServeTrustedImage("b.exe")) << pki.Error().toStdString();

    Serve("a.sh", Script("A"));
    WriteList(Section("A", "a.sh", "2", "5") + Section("B", "b.exe", "65537", "1", QString(32, QLatin1Char('f'))));

    EXPECT_EQ(Run({"A", "B"}), 2);
    const auto record = Record();
    const auto rejected = std::find(record.begin(), record.end(), Rejected(kWParamB));
    const auto installed = std::find(record.begin(), record.end(), Installed(kWParamB));
    ASSERT_NE(rejected, record.end());
    ASSERT_NE(installed, record.end());
    EXPECT_LT(rejected, installed);
    EXPECT_TRUE(Contains(record, Installed(kWParamA)));
    EXPECT_TRUE(QString::fromUtf8(TestFolders::ReadAll(Mark("runner"))).contains("B.exe"));
}

TEST_F(SequenceTest, AProductWithoutUrlIsSkippedAndTheRunEndsWithNothingInstalled)
{
    WriteList("[A]\r\nDownloadUrl=\r\nmd5=00\r\n");

    EXPECT_EQ(Run({"/Show", "A"}), 0);
    EXPECT_TRUE(Record().empty());
    EXPECT_EQ(nginx->Requests("/a.sh"), 0);
    EXPECT_TRUE(view->restored);
    EXPECT_EQ(boxes.texts, QStringList{"Network error, please try again later!"});
}

// A download that finished in an earlier run is used again after a size probe; one whose file
// no longer has the list's digest is deleted and fetched again.
TEST_F(SequenceTest, AFinishedDownloadIsReusedAndAChangedOneFetchedAgain)
{
    QByteArray bytes = Script("A");
    bytes.append(QByteArray(256 * 1024, '#')); // long enough for several parts
    Serve("a.sh", bytes);
    WriteList(Section("A", "a.sh", "2", "5"));

    ASSERT_EQ(Run({"A"}), 2);
    const int firstRun = nginx->Requests("/a.sh");
    ASSERT_GT(firstRun, 1);

    EXPECT_EQ(Run({"A"}), 2) << TestFolders::ReadAll(folders.LogPath()).toStdString();
    EXPECT_EQ(nginx->Requests("/a.sh") - firstRun, 1) << "only the size probe";

    // Same size, one byte changed.
    QByteArray changed = TestFolders::ReadAll(DownloadDir() + "A.exe");
    changed[changed.size() - 1] = '!';
    ASSERT_TRUE(TestFolders::WriteAll(DownloadDir() + "A.exe", changed));
    const int secondRun = nginx->Requests("/a.sh");
    EXPECT_EQ(Run({"A"}), 2) << TestFolders::ReadAll(folders.LogPath()).toStdString();
    EXPECT_GT(nginx->Requests("/a.sh") - secondRun, 1);
    EXPECT_EQ(TestFolders::ReadAll(DownloadDir() + "A.exe"), bytes);
    EXPECT_EQ(Record(), std::vector<HostMessage>(3, Installed(kWParamA)));
}

// A, B, A with the first A failing its check: A is also the last name, so every download counts
// as done from then on and B's installer ends the run.
TEST_F(SequenceTest, ARepeatedLastNameThatFailsFirstEndsTheRunWithB)
{
    Serve("a.sh", Script("A"));
    Serve("b.sh", Script("B"));
    WriteList(Section("A", "a.sh", "2", "5", QString(32, QLatin1Char('1'))) + Section("B", "b.sh", "65537", "1"));

    EXPECT_EQ(Run({"A", "B", "A"}, 500ms), 1);
    const auto record = Record();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.front(), Rejected(kWParamA));
    EXPECT_TRUE(Contains(record, Installed(kWParamB)));
    EXPECT_FALSE(QFileInfo::exists(Mark("A")));
}

// "/Config=" without product names: the list comes from the server, and every section of it is
// taken, "Option" included: it is skipped like an entry without a URL and shown in the count, but
// it is the list's settings, not a product anyone asked for, so the outcome does not count it.
TEST_F(SequenceTest, TheConfigModeFetchesTheListAndTakesEverySection)
{
    Serve("a.sh", Script("A"));
    Serve("b.sh", Script("B"));
    Serve("list.dat", ("[Option]\r\nIsSubmit=1\r\n" + Section("A", "a.sh", "2", "5") + Section("B", "b.sh", "65537", "1")).toUtf8());

    EXPECT_EQ(Run({"/Config=" + Url("list.dat")}), 2);
    EXPECT_TRUE(view->counts.contains("(2/3)"));
    const auto record = Record();
    EXPECT_TRUE(Contains(record, Installed(kWParamA)));
    EXPECT_TRUE(Contains(record, Installed(kWParamB)));
    EXPECT_EQ(record.size(), 2u);
    EXPECT_TRUE(QFileInfo::exists(Mark("A")));
}

TEST_F(SequenceTest, TheTestFileOverridesTheConfigUrl)
{
    Serve("a.sh", Script("A"));
    Serve("other.dat", Section("A", "a.sh", "2", "5").toUtf8());
    ASSERT_TRUE(QDir().mkpath(DownloadDir()));
    ASSERT_TRUE(TestFolders::WriteAll(DownloadDir() + "test.ini", ("[Test]\r\nUPT_URL=" + Url("other.dat") + "\r\n").toUtf8()));

    EXPECT_EQ(Run({"/Config=" + Url("list.dat"), "A"}), 2);
    EXPECT_EQ(nginx->Requests("/list.dat"), 0);
    EXPECT_GT(nginx->Requests("/other.dat"), 0);
    EXPECT_EQ(Record(), std::vector<HostMessage>{Installed(kWParamA)});
}

// Product names become file names in the download folder; none may lead out of it.
TEST_F(SequenceTest, ANameThatWouldLeaveTheDownloadFolderIsSkipped)
{
    Serve("a.sh", Script("A"));
    WriteList(Section("A", "a.sh", "2", "5") + "[B]\r\nShowName=../../escape\r\nDownloadUrl=" + Url("a.sh") + "\r\n");

    EXPECT_EQ(Run({"B", "A"}), 1);
    EXPECT_EQ(Record(), std::vector<HostMessage>{Installed(kWParamA)});
    EXPECT_FALSE(QFileInfo::exists(folders.CommonAppData() + "/escape.exe"));
    EXPECT_FALSE(QFileInfo::exists(folders.CommonAppData() + "/Norvik/escape.exe"));
}

// The host's language message reaches the form's bus window and reloads the language from the
// "Language" folder with the name the host's settings give.
TEST_F(SequenceTest, TheHostsLanguageMessageReloadsTheTexts)
{
    TFrontendServices services;
    services.drives = &drives;
    services.boxes = &boxes;
    services.terminateProcess = [this](int code) { processEnds.push_back(code); };
    services.terminateApplication = [this] { ++applicationEnds; };
    auto owned = std::make_unique<RecordingView>();
    view = owned.get();
    TfrmDownloader downloader({"A"}, services, std::move(owned));
    BusWindow window(QStringLiteral("TfrmDownloader"));
    ASSERT_TRUE(window.IsRegistered());
    QObject::connect(&window, &BusWindow::MessageReceived, &downloader, &TfrmDownloader::WindowMessage);
    // No product list: A has no URL, so the run passes over it and ends with A as its product.
    downloader.FormCreate();
    ASSERT_TRUE(WaitUntil([&] { return downloader.RunEnded(); }));

    const QString languageDir = TAppFrame().ExeDir + "Language";
    const bool made = !QFileInfo::exists(languageDir) && QDir().mkpath(languageDir);
    ASSERT_TRUE(QFileInfo::exists(languageDir));
    const QString file = languageDir + "/SequenceTest-Deutsch.lng";
    ASSERT_TRUE(TestFolders::WriteAll(file, "[VKT_M]\r\nM_Downloading=Lade:\r\n"));
    ASSERT_TRUE(TestFolders::WriteAll(folders.AppData() + "/Norvik/Tidemark V6/Main.ini",
                                      "[Main]\r\nLanguage=SequenceTest-Deutsch\r\n"));

    EXPECT_EQ(HostSimProcess::RunSendMode({"--to-class", "TfrmDownloader"}), 0);
    EXPECT_EQ(view->downloading, "Lade: A");
    QFile::remove(file);
    if (made)
        QDir(languageDir).removeRecursively();
}

// The user cancels while a product downloads. Answered No, the run goes on untouched; answered
// Yes, the run ends at once and leaves the partial installer and its state file, and the next run
// asks the server only for the ranges still missing.
TEST_F(SequenceTest, CancelKeepsThePartialDownloadForTheNextRun)
{
    QByteArray big(6 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) ^ (i >> 9));
    const QByteArray script = Script("A") + "exit 0\n#" + big;
    Serve("a.sh", script);
    // 4 parts at 512 KiB/s each: the download takes about three seconds.
    NginxServer slow(www, QStringLiteral("limit_rate 512k;"));
    ASSERT_TRUE(slow.Started()) << slow.Log().toStdString();
    WriteList(QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=\r\nGroup=2\r\nOrder=5\r\n")
                  .arg(slow.Url("/a.sh"), Md5Of(script)));

    TFrontendServices services;
    services.drives = &drives;
    services.boxes = &boxes;
    services.hostBus = hostBus.get();
    services.startDelay = 50ms;
    services.terminateProcess = [this](int code) { processEnds.push_back(code); };
    services.terminateApplication = [this] { ++applicationEnds; };
    auto owned = std::make_unique<RecordingView>();
    RecordingView* shown = owned.get();
    form = std::make_unique<TfrmDownloader>(QStringList{"/Show", "A"}, services, std::move(owned));
    form->FormCreate();
    const QString installer = DownloadDir() + "A.exe";
    // Cancelled about a tenth of the way in.
    ASSERT_TRUE(WaitUntil([&] { return form->Downloader() && shown->progressPosition >= 10; }, 20000));

    boxes.question = IMessageBoxes::Answer::No;
    ASSERT_TRUE(shown->OnCancelRequest);
    shown->OnCancelRequest();
    EXPECT_EQ(boxes.texts.last(), "Are you sure you want to exit Downloader?");
    EXPECT_FALSE(form->Cancelled());
    EXPECT_NE(form->Downloader(), nullptr);
    EXPECT_EQ(applicationEnds, 0);

    boxes.question = IMessageBoxes::Answer::Yes;
    shown->OnCancelRequest();
    EXPECT_TRUE(form->Cancelled());
    EXPECT_EQ(form->Downloader(), nullptr);
    EXPECT_FALSE(shown->trayEnabled);
    EXPECT_TRUE(WaitUntil([&] { return applicationEnds == 1; }));
    form.reset();
    // The session's last save runs on its own thread; the program's end waits for it.
    ASSERT_TRUE(TMultipartHttpDownloader::WaitForStateSaves(10000));
    ASSERT_TRUE(QFileInfo::exists(installer));
    const TIniFile state(installer + ".dat");
    const qint64 saved = state.ReadInt64("GLOBAL", "DownloadedSize", 0);
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, script.size());
    EXPECT_FALSE(QFileInfo::exists(Mark("A")));
    EXPECT_TRUE(Record().empty()); // the host is not told of a cancelled run
    const int firstRunRequests = slow.Ranges("/a.sh").size();
    const QByteArray firstState = TestFolders::ReadAll(installer + ".dat");

    // The next run resumes: every ranged request asks for bytes the first run did not keep.
    EXPECT_EQ(Run({"A"}), 2);
    EXPECT_EQ(TestFolders::ReadAll(Mark("A")), QByteArray("\n"));
    // The size probe asks for no range; the parts ask for exactly the bytes still missing.
    const QStringList later = slow.Ranges("/a.sh").mid(firstRunRequests);
    qint64 asked = 0;
    for (const QString& range : later) {
        if (range == "-")
            continue;
        const QRegularExpressionMatch m = QRegularExpression("^bytes=(\\d+)-(\\d+)$").match(range);
        ASSERT_TRUE(m.hasMatch()) << range.toStdString();
        // The last part's range may name the end of the file; the server stops at its last byte.
        asked += std::min<qint64>(m.captured(2).toLongLong(), script.size() - 1) - m.captured(1).toLongLong() + 1;
    }
    EXPECT_EQ(asked, script.size() - saved) << later.join(" ").toStdString() << firstState.toStdString();
    EXPECT_EQ(Record(), std::vector<HostMessage>{Installed(kWParamA)});
}

// ---- the reports of a run ----------------------------------------------------------------------

namespace {

// The download folder cannot get its 50 MiB anywhere: one report at start-up, and the run goes on
// in the folder as it is.
class ReportRunTest : public SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        reports = std::make_unique<TLoopbackHttpServer>();
        ASSERT_NE(reports->Port(), 0);
        reportUrl = reports->BaseUrl();
        drives.drives = {{"/", DriveType::Fixed, TiB, false, false},
                         {folders.CommonAppData() + "/", DriveType::Fixed, 49 * 1024 * 1024}};
    }
    QList<QByteArray> Bodies() const
    {
        QList<QByteArray> bodies;
        for (const TCapturedRequest& request : reports->Requests()) {
            EXPECT_EQ(request.target, "/downloader.php?");
            bodies << request.body;
        }
        return bodies;
    }
    static QByteArray Field(const QByteArray& body, const QByteArray& key)
    {
        for (const QByteArray& pair : body.split('&'))
            if (pair.startsWith(key + '='))
                return pair.mid(key.size() + 1);
        return "(missing)";
    }
};

} // namespace

// IsSubmit=0 in the list silences the product reports from the first entry read on, but the
// start-up report went out before.
TEST_F(ReportRunTest, AListWithoutReportsKeepsOnlyTheStartupReport)
{
    Serve("a.sh", Script("A"));
    WriteList("[Option]\r\nIsSubmit=0\r\n" + Section("A", "a.sh", "2", "5", QString(32, QLatin1Char('0'))));

    EXPECT_EQ(Run({"A"}), 0);
    const auto bodies = Bodies();
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_EQ(Field(bodies[0], "error_code"), "3");
    EXPECT_EQ(Field(bodies[0], "app"), "norvik");
}

// "/Product=" names the product reports' app; the start-up report, sent before the command line
// is read, keeps "norvik". A product given up reports "-" for its digest and the session's
// figures; the whole run shares one gid.
TEST_F(ReportRunTest, TheProductCodeReachesOnlyTheProductReports)
{
    WriteList("[A]\r\nDownloadUrl=" + Url("missing.sh") + "\r\nmd5=00\r\nGroup=2\r\nOrder=5\r\n");

    EXPECT_EQ(Run({"/Product=abc", "A"}), 0);
    EXPECT_EQ(form->EndReason(), TRunEnd::GivenUp) << "a download given up ends the run";
    EXPECT_TRUE(processEnds.empty());
    const auto bodies = Bodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(Field(bodies[0], "app"), "norvik");
    EXPECT_EQ(Field(bodies[0], "error_code"), "3");
    EXPECT_EQ(Field(bodies[1], "app"), "abc");
    EXPECT_EQ(Field(bodies[1], "error_code"), "2");
    EXPECT_EQ(Field(bodies[1], "success"), "0");
    EXPECT_EQ(Field(bodies[1], "md5"), "-");
    // The session is freed by the run's ending; its figures were those of the whole ladder: five
    // attempts after the first, and no size learnt from a 404.
    EXPECT_EQ(form->Downloader(), nullptr);
    EXPECT_EQ(Field(bodies[1], "download_count"), "5");
    EXPECT_EQ(Field(bodies[1], "download_size"), "0");
    EXPECT_EQ(Field(bodies[0], "gid"), Field(bodies[1], "gid"));
    EXPECT_TRUE(Record().empty());
}

// An endpoint that never answers, or one that refuses the connection, costs each report its
// bound and nothing more: the run goes on to its end.
class UnreachableReportsTest : public SequenceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreachableReportsTest, TheRunGoesOn)
{
    if (GetParam()) {
        reports = std::make_unique<TLoopbackHttpServer>(TLoopbackHttpServer::Mode::Silent);
        reportUrl = reports->BaseUrl();
    } else {
        reportUrl = QStringLiteral("http://127.0.0.1:%1").arg(TLoopbackHttpServer::ClosedPort());
    }
    Serve("a.sh", Script("A"));
    WriteList(Section("A", "a.sh", "2", "5"));

    EXPECT_EQ(Run({"A"}), 2);
    EXPECT_EQ(Record(), std::vector<HostMessage>{Installed(kWParamA)});
    if (reports) {
        EXPECT_EQ(reports->Requests().size(), 1u) << "the verified product's report reached the endpoint";
    }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, UnreachableReportsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Silent" : "Refused"; });

// A Windows image with the right digest but no runner to start it: it was not installed. The
// host hears lParam 0, the log says why, and the run counts it as failed.
TEST_F(SequenceTest, AnInstallerThatCannotBeStartedIsNotReportedAsInstalled)
{
    folders.env.Set("NORVIK_WINE", folders.Path("no-such-runner"));
    folders.env.Set("PATH", folders.Path("empty-path"));
    Serve("b.exe", WritePe({}));
    WriteList(Section("B", "b.exe", "65537", "1"));

    EXPECT_EQ(Run({"B"}), 0);
    EXPECT_EQ(Record(), std::vector<HostMessage>{Rejected(kWParamB)});
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("Install Not Started")) << log.toStdString();
}

// Two runs started together on one download folder: the second waits until the first has ended,
// then reuses its finished download. Each run installs the product once, nothing is truncated
// and both end.
TEST_F(SequenceTest, TwoRunsOnOneFolderTakeTurns)
{
    QByteArray padding(2 * 1024 * 1024, 'p');
    const QByteArray script = QStringLiteral("#!/bin/sh\necho run >> '%1'\nexit 0\n#").arg(Mark("A")).toUtf8() + padding;
    Serve("a.sh", script);
    NginxServer slow(www, QStringLiteral("limit_rate 1m;"));
    ASSERT_TRUE(slow.Started());
    WriteList(QStringLiteral("[A]\r\nDownloadUrl=%1\r\nmd5=%2\r\npmt=\r\nGroup=2\r\nOrder=5\r\n").arg(slow.Url("/a.sh"), Md5Of(script)));

    StartRun({"A"});
    TFrontendServices services;
    services.drives = &drives;
    services.boxes = &boxes;
    services.hostBus = hostBus.get();
    services.startDelay = 50ms;
    int secondEnds = 0;
    services.terminateProcess = [&](int) { ++secondEnds; };
    services.terminateApplication = [&] { ++secondEnds; };
    TfrmDownloader second({"A"}, services);
    second.FormCreate();

    ASSERT_TRUE(WaitUntil([&] { return form->RunEnded() && second.RunEnded(); }, 60000));
    EXPECT_EQ(form->Outcome(), 2);
    EXPECT_EQ(second.Outcome(), 2);
    EXPECT_EQ(TestFolders::ReadAll(Mark("A")), QByteArray("run\nrun\n"));
    EXPECT_EQ(TestFolders::ReadAll(DownloadDir() + "A.exe"), script);
    // The second run asked only for the size of the finished file.
    EXPECT_EQ(slow.Ranges("/a.sh").count("-"), 2);
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains("Another run is using")) << log.toStdString();
    EXPECT_EQ(log.count("Run ended: 1 of 1 requested products installed"), 2);
}

// A host that takes longer than the sender's bound to answer still has the message: the log says
// it was slow, never that it was lost, and the run goes on and ends.
TEST_F(SequenceTest, ASlowHostIsNotLoggedAsAMessageLost)
{
    host.reset();
    host = std::make_unique<HostSimProcess>(QStringList{QStringLiteral("--record"), recordPath, QStringLiteral("--delay"), QStringLiteral("1500")});
    ASSERT_TRUE(host->IsReady());
    hostBus->SetTimeout(300ms);
    Serve("a.sh", Script("A"));
    WriteList(Section("A", "a.sh", "2", "5"));

    EXPECT_EQ(Run({"A"}), 2);
    EXPECT_EQ(Record(), std::vector<HostMessage>{Installed(kWParamA)});
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains(QStringLiteral("received wParam %1 lParam 1 but did not answer in time").arg(kWParamA))) << log.toStdString();
    EXPECT_FALSE(log.contains("not delivered")) << log.toStdString();
}

// A product whose file cannot be created leaves one line that names the file and the cause.
TEST_F(SequenceTest, AFileThatCannotBeCreatedIsLoggedOnce)
{
    Serve("a.sh", Script("A"));
    WriteList(Section("A", "a.sh", "2", "5"));
    // A folder in the way of the installer's file.
    ASSERT_TRUE(QDir().mkpath(DownloadDir() + "A.exe/inside"));

    EXPECT_EQ(Run({"A"}), 0);
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_EQ(log.count("Could not create " + DownloadDir() + "A.exe"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("; A is not installed")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Mark("A")));
}
