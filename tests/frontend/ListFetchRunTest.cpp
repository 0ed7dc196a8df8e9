// "/Config=" runs: the product list is replaced whole or not at all. A fetch cut short, a server
// that cannot be reached, an answer far too large or one that is no list leave the list in the
// folder byte for byte as it was, with nothing of the fetch left beside it; every run asks the
// server anew, so a changed list of the same length is never mistaken for the one already here.
#include "SequenceFixture.h"
#include "frontend/ListIntegrity.h"
#include "net/FaultServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class ListFetchRunTest : public SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        adjustServices = [](TFrontendServices& services) {
            services.makeDownloader = [] {
                auto d = std::make_unique<TDownloader>();
                d->TimeOutMs = 1500;
                d->TimerIntervalMs = 50;
                d->RestartPauseMs = 20;
                d->MaxRestartPauseMs = 100;
                d->RetryPauseMs = 20;
                d->MaxRetryPauseMs = 50;
                d->ConnectTimeOutMs = 1000;
                return d;
            };
        };
    }
    QString ListPath() const { return DownloadDir() + QStringLiteral("FreeWare.dat"); }
    QString Log() const { return QString::fromUtf8(TestFolders::ReadAll(folders.LogPath())); }
    // What the folder holds besides the log-free essentials: no temporary of a fetch may stay.
    QStringList FetchLeftovers() const
    {
        QStringList left;
        QDirIterator it(DownloadDir(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            if (name.startsWith(QLatin1String("FreeWare.dat.")))
                left << name;
        }
        return left;
    }
    // The list of an earlier run: A from nginx with its own digest.
    QByteArray EarlierList()
    {
        Serve("a.sh", Script("A"));
        const QByteArray list = ("; the list of an earlier run\r\n" + Section("A", "a.sh", "2", "5")).toUtf8();
        WriteList(QString::fromUtf8(list));
        return list;
    }
};

// Nothing listens on the list's port: every attempt fails, the run gives up, the list stays.
TEST_F(ListFetchRunTest, AnUnreachableServerLeavesTheListAsItWas)
{
    const QByteArray before = EarlierList();
    const QString url = QStringLiteral("http://127.0.0.1:%1/list.dat").arg(FreeLoopbackPort());

    EXPECT_EQ(Run({"/Config=" + url, "A"}), 0);
    form.reset();
    EXPECT_EQ(TestFolders::ReadAll(ListPath()), before);
    EXPECT_EQ(FetchLeftovers(), QStringList());
    EXPECT_TRUE(Log().contains("Gave up downloading the product list from " + url + " after every attempt; "
                               + ListPath() + " stays as it was and no product is fetched"))
        << Log().toStdString();
    EXPECT_EQ(nginx->Requests("/a.sh"), 0);
}

// Without product names, a list that never came leaves nothing installed: the run did not succeed.
TEST_F(ListFetchRunTest, ARunWithoutNamesWhoseListNeverCameEndsWithOutcomeZero)
{
    EarlierList();
    const QString url = QStringLiteral("http://127.0.0.1:%1/list.dat").arg(FreeLoopbackPort());
    EXPECT_EQ(Run({"/Config=" + url}), 0);
    EXPECT_TRUE(Log().contains("Run ended: 0 of 0 requested products installed (a download was given up), outcome 0"))
        << Log().toStdString();
}

// The server stops in the middle of the list; the run ends by a signal meanwhile. The next run
// without "/Config=" reads the earlier list, never the half that arrived.
TEST_F(ListFetchRunTest, AFetchCutShortByASignalIsNeverRead)
{
    const QByteArray before = EarlierList();
    FaultServer server;
    const QByteArray newList = ("[A]\r\nDownloadUrl=" + Url("a.sh") + "\r\nmd5=" + QString(32, QLatin1Char('0'))
                                + "\r\npmt=/cut\r\n" + QString(4000, QLatin1Char(';')) + "\r\n")
                                   .toUtf8();
    server.Handler = [&](const SeenRequest& request) {
        FaultReply reply = FaultServer::Resource(newList, request, false);
        reply.StallAfter = newList.size() / 2;
        return reply;
    };
    StartRun({"/Config=" + server.Url("/list.dat"), "A"});
    ASSERT_TRUE(WaitFor([&] { return server.Requests.size() >= 2; }, 10000)) << "the list's fetch began";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(ListPath() + ".part").size() > 0; }, 10000))
        << "part of the list arrived";
    form->EndRun(TRunEnd::Signal, SIGTERM);
    ASSERT_TRUE(WaitUntil([this] { return form->RunEnded(); }, 20000));
    form.reset();
    EXPECT_EQ(TestFolders::ReadAll(ListPath()), before);
    EXPECT_EQ(FetchLeftovers(), QStringList());

    // The next run reads the list as it was: A installs with no parameters.
    EXPECT_EQ(Run({"A"}), 2) << Log().toStdString();
    EXPECT_EQ(TestFolders::ReadAll(Mark("A")), "\n");
}

// A list left by an older version, cut short with its state file saying so, is never read.
TEST_F(ListFetchRunTest, AListWhoseStateSaysIncompleteIsRefused)
{
    EarlierList();
    QByteArray holes = TestFolders::ReadAll(ListPath());
    holes.append(QByteArray(64, '\0'));
    ASSERT_TRUE(TestFolders::WriteAll(ListPath(), holes));
    ASSERT_TRUE(
        TestFolders::WriteAll(ListPath() + ".dat", "[GLOBAL]\r\nContentLength=4096\r\nDownloadedSize=1024\r\n"));
    EXPECT_EQ(Run({"A"}), 0);
    EXPECT_EQ(nginx->Requests("/a.sh"), 0);
    EXPECT_TRUE(Log().contains("Product list refused: " + ListPath()
                               + ": its download was cut short (1024 of 4096 bytes, says " + ListPath() + ".dat)"))
        << Log().toStdString();

    // Without the state file the holes alone give it away.
    QFile::remove(ListPath() + ".dat");
    EXPECT_EQ(Run({"A"}), 0);
    EXPECT_TRUE(
        Log().contains("Product list refused: " + ListPath() + ": it holds NUL bytes, so it is not a whole text file"));
}

// Two lists of the same length: the second names another digest for A. Each run fetches its list
// anew, whatever validators or length it shares with the list in the folder.
enum class Validators { SameETagOtherUrl, None };

class ChangedListTest : public ListFetchRunTest, public ::testing::WithParamInterface<Validators> {};

TEST_P(ChangedListTest, IsFetchedAndUsed)
{
    Serve("a.sh", Script("A"));
    const QByteArray first = Section("A", "a.sh", "2", "5").toUtf8();
    QByteArray second = first;
    second.replace(Md5Of(Script("A")).toUtf8(), QByteArray(32, 'e'));
    ASSERT_EQ(first.size(), second.size());
    ASSERT_NE(first, second);
    QByteArray served = first;
    FaultServer server;
    server.Handler = [&](const SeenRequest& request) {
        FaultReply reply = FaultServer::Resource(served, request);
        if (GetParam() == Validators::SameETagOtherUrl)
            reply.Add("ETag", "\"same-tag\"");
        return reply;
    };
    EXPECT_EQ(Run({"/Config=" + server.Url("/one.dat"), "A"}), 2);
    EXPECT_EQ(Record(), std::vector<HostMessage>{Installed(kWParamA)});

    served = second;
    const QString url = server.Url(GetParam() == Validators::SameETagOtherUrl ? "/two.dat" : "/one.dat");
    ASSERT_TRUE(TestFolders::WriteAll(recordPath, ""));
    EXPECT_EQ(Run({"/Config=" + url, "A"}), 0) << Log().toStdString();
    EXPECT_EQ(TestFolders::ReadAll(ListPath()), second);
    // The new list's digest refuses the installer the old list had let through.
    EXPECT_EQ(Record(), std::vector<HostMessage>{Rejected(kWParamA)});
}

INSTANTIATE_TEST_SUITE_P(Lists, ChangedListTest, ::testing::Values(Validators::SameETagOtherUrl, Validators::None),
                         [](const auto& info) {
                             return info.param == Validators::None ? "NoValidators" : "SameETagOtherUrl";
                         });

// Answers far larger than any list or signature: refused as they arrive, nothing kept, the list
// in the folder as it was.
enum class Huge { AnnouncedList, StreamedList, AnnouncedSignature, ListInTheFolder };

class HugeAnswerTest : public ListFetchRunTest, public ::testing::WithParamInterface<Huge> {};

TEST_P(HugeAnswerTest, IsRefusedAndNothingIsKept)
{
    const QByteArray before = EarlierList();
    QByteArray privatePem, publicPem;
    ASSERT_TRUE(ListSignature::MakeKeyPair(privatePem, publicPem));
    QString error;
    const EvpPkeyPtr key = ListSignature::ReadPrivateKey(privatePem, error);
    ASSERT_TRUE(key);
    const bool signing = GetParam() == Huge::AnnouncedSignature || GetParam() == Huge::ListInTheFolder;
    if (signing) {
        ASSERT_TRUE(TestFolders::WriteAll(folders.Path("key.pem"), publicPem));
        folders.env.Set(ListKeyVariable, folders.Path("key.pem"));
    }
    // A sparse GiB: nginx announces its length, the disk holds next to nothing.
    const auto sparse = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30);
    };
    FaultServer stream;
    stream.Handler = [](const SeenRequest& request) {
        FaultReply reply;
        reply.SendLength = false;
        if (request.Method != "HEAD")
            reply.Body = QByteArray(9 * 1024 * 1024, ';');
        return reply;
    };
    QString url = Url("list.dat");
    switch (GetParam()) {
    case Huge::AnnouncedList:
        ASSERT_TRUE(sparse(www + "/list.dat"));
        break;
    case Huge::StreamedList:
        url = stream.Url("/list.dat");
        break;
    case Huge::AnnouncedSignature: {
        const QByteArray list
            = WithListStamp(Section("A", "a.sh", "2", "5").toUtf8(),
                            {"NorvikDownloader", "FreeWare.dat", 1, QDateTime::currentDateTimeUtc().addDays(1)});
        Serve("list.dat", list);
        ASSERT_TRUE(sparse(www + "/list.dat.sig"));
        break;
    }
    case Huge::ListInTheFolder:
        ASSERT_TRUE(sparse(ListPath()));
        break;
    }
    const QStringList args
        = GetParam() == Huge::ListInTheFolder ? QStringList{"A"} : QStringList{"/Config=" + url, "A"};
    // Without a key the earlier list is read and A installs; with one, that unsigned list is
    // refused as well and nothing is fetched.
    EXPECT_EQ(Run(args), signing ? 0 : 2);
    form.reset();
    EXPECT_EQ(FetchLeftovers(), QStringList());
    EXPECT_EQ(nginx->Requests("/a.sh") > 0, !signing);
    const QString log = Log();
    switch (GetParam()) {
    case Huge::AnnouncedList:
    case Huge::StreamedList:
        EXPECT_EQ(TestFolders::ReadAll(ListPath()), before);
        EXPECT_TRUE(log.contains("Product list from " + url + " refused: it is larger than 8388608 bytes"))
            << log.toStdString();
        break;
    case Huge::AnnouncedSignature:
        EXPECT_EQ(TestFolders::ReadAll(ListPath()), before);
        EXPECT_TRUE(
            log.contains("Product list signature not fetched from " + url + ".sig: the transfer ended with code 6")
            || log.contains("Product list signature not fetched from " + url + ".sig"))
            << log.toStdString();
        EXPECT_GT(nginx->Requests("/list.dat.sig"), 0);
        EXPECT_LT(nginx->BytesSent("/list.dat.sig"), 1024 * 1024) << "the signature was refused as it arrived";
        break;
    case Huge::ListInTheFolder:
        EXPECT_TRUE(
            log.contains("Product list refused: " + ListPath() + ": " + ListPath() + " is larger than 8388608 bytes"))
            << log.toStdString();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, HugeAnswerTest,
                         ::testing::Values(Huge::AnnouncedList, Huge::StreamedList, Huge::AnnouncedSignature,
                                           Huge::ListInTheFolder),
                         [](const auto& info) {
                             switch (info.param) {
                             case Huge::AnnouncedList:
                                 return "AnnouncedList";
                             case Huge::StreamedList:
                                 return "StreamedList";
                             case Huge::AnnouncedSignature:
                                 return "AnnouncedSignature";
                             case Huge::ListInTheFolder:
                                 return "ListInTheFolder";
                             }
                             return "";
                         });

// What the server sends is no list: an empty answer is refused like any other failed check.
TEST_F(ListFetchRunTest, AnAnswerThatIsNoListIsRefused)
{
    const QByteArray before = EarlierList();
    Serve("list.dat", QByteArray("\0\0\0\0binary", 10));
    EXPECT_EQ(Run({"/Config=" + Url("list.dat"), "A"}), 2) << "the earlier list is used";
    EXPECT_EQ(TestFolders::ReadAll(ListPath()), before);
    EXPECT_TRUE(Log().contains("Product list from " + Url("list.dat") + " refused: it holds NUL bytes"))
        << Log().toStdString();
}

} // namespace
