// The multi-part transfer against the in-process fault server.
#include "FaultServer.h"
#include "net/MultipartHttpDownloader.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include "common/IniFile.h"
#include <gtest/gtest.h>

#include <cstring>

namespace {

struct TransferRun {
    std::unique_ptr<TMultipartHttpDownloader> t = std::make_unique<TMultipartHttpDownloader>();
    QStringList traces;
    int doneCode = -1;
    QString doneText;
    int timeOuts = 0;
    int doneEvents = 0;

    TransferRun(const QString& url, const QString& file, int parts, bool truncate = true)
    {
        t->URL = url;
        t->PartCount = parts;
        t->SetStateFileName(file + QStringLiteral(".dat"));
        t->RestartPauseMs = 20;
        t->TimerIntervalMs = 50;
        t->FileStream = std::make_unique<TFileStream>();
        QString error;
        t->FileStream->Open(file, truncate, error);
        t->OnDisplay = [this](TMultipartHttpDownloader&, const QString& msg, int) { traces << msg; };
        t->OnRequestDone = [this](TMultipartHttpDownloader&, int code, const QString& text) {
            doneCode = code;
            doneText = text;
            ++doneEvents;
        };
        t->OnTimeOut = [this](TMultipartHttpDownloader&) { ++timeOuts; };
    }
    bool Finish(int ms = 10000)
    {
        t->Start();
        return WaitFor([this] { return doneCode >= 0; }, ms);
    }
};

class TransferTest : public testing::Test {
protected:
    TestFolders folders;
    FaultServer server;
    QByteArray content = Pattern(1000);
    QString file = folders.Path(QStringLiteral("setup.exe"));
    QString state = file + QStringLiteral(".dat");

    void ServeContent(bool ranges = true)
    {
        server.Handler = [this, ranges](const SeenRequest& r) { return FaultServer::Resource(content, r, ranges); };
    }
    QList<QByteArray> PartRanges() const { return server.RangesSeen(); }
};

TEST_F(TransferTest, SplitsThousandBytesIntoFourInclusiveRanges)
{
    ServeContent();
    TransferRun run(server.Url("/f.bin"), file, 4);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.doneCode, 200);
    EXPECT_EQ(PartRanges(), (QList<QByteArray>{"bytes=0-250", "bytes=251-501", "bytes=502-752", "bytes=753-1000"}));
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    EXPECT_EQ(run.t->TotalCount(), 1000);
    EXPECT_DOUBLE_EQ(run.t->PercentDone(), 100.0);
}

// The last flush and save run on the writer's thread; the end is reported once they are over: the
// file and its state are complete when the owner hears of it.
TEST_F(TransferTest, EndIsReportedAfterTheLastFlushAndSave)
{
    ServeContent();
    for (int parts : {1, 4}) {
        QFile::remove(state);
        TransferRun run(server.Url("/f.bin"), file, parts);
        QByteArray fileAtEnd, stateAtEnd;
        run.t->OnRequestDone = [&](TMultipartHttpDownloader&, int code, const QString&) {
            fileAtEnd = TestFolders::ReadAll(file);
            stateAtEnd = TestFolders::ReadAll(state);
            run.doneCode = code;
            ++run.doneEvents;
        };
        ASSERT_TRUE(run.Finish()) << "parts " << parts;
        EXPECT_EQ(run.doneEvents, 1);
        EXPECT_EQ(fileAtEnd, content);
        EXPECT_TRUE(stateAtEnd.contains("DownloadedSize=1000"));
    }
}

// An owner lets go of an aborted transfer without waiting for its disk: the transfer goes once its
// writer has flushed the bytes and recorded them, and the state then counts what the file holds.
TEST_F(TransferTest, DeleteWhenClosedFreesTheTransferAfterItsLastSave)
{
    server.Handler = [this](const SeenRequest& r) {
        FaultReply reply = FaultServer::Resource(content, r);
        reply.StallAfter = 100;
        return reply;
    };
    TransferRun run(server.Url("/f.bin"), file, 2);
    run.t->Start();
    ASSERT_TRUE(WaitFor([&] { return run.t->TotalCount() >= 200; }, 10000));
    run.t->Abort();
    const QPointer<TMultipartHttpDownloader> watch = run.t.get();
    run.t.release()->DeleteWhenClosed();
    ASSERT_TRUE(WaitFor([&] { return watch.isNull(); }, 10000));
    EXPECT_EQ(run.doneEvents, 0);
    TIniFile ini(state);
    EXPECT_EQ(ini.ReadInt64("GLOBAL", "DownloadedSize", 0), 200);
    const QByteArray written = TestFolders::ReadAll(file);
    ASSERT_GE(written.size(), 601);
    EXPECT_EQ(written.left(100), content.left(100));
    EXPECT_EQ(written.mid(501, 100), content.mid(501, 100));
}

TEST_F(TransferTest, FinishedTwoPartDownloadWritesThisStateFile)
{
    ServeContent();
    TransferRun run(server.Url("/f.bin"), file, 2);
    ASSERT_TRUE(run.Finish());
    const QString url = server.Url("/f.bin");
    const QByteArray expected = QStringLiteral(
        "[GLOBAL]\r\nUrl=%1\r\nContentLength=1000\r\nDownloadedSize=1000\r\nPartCount=2\r\n"
        "[PART_0]\r\nStartOffset=0\r\nEndOffset=500\r\nDataCount=501\r\nURL=%1\r\nDone=1\r\n"
        "[PART_1]\r\nStartOffset=501\r\nEndOffset=1000\r\nDataCount=499\r\nURL=%1\r\nDone=1\r\n").arg(url).toUtf8();
    EXPECT_EQ(TestFolders::ReadAll(state), expected);
}

TEST_F(TransferTest, ResumesPartFromStoredDataCount)
{
    ServeContent();
    QByteArray old(1000, '\0');
    old.replace(251, 100, content.mid(251, 100));
    TestFolders::WriteAll(file, old);
    TestFolders::WriteAll(state, "[PART_1]\r\nDataCount=100\r\n");
    TransferRun run(server.Url("/f.bin"), file, 4, false);
    std::int64_t firstPartsTotal = -1;
    run.t->OnDisplay = [&](TMultipartHttpDownloader& t, const QString& msg, int) {
        run.traces << msg;
        if (msg == "WMStartMulti-GetASync")
            firstPartsTotal = t.TotalCount();
    };
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(firstPartsTotal, 100);
    EXPECT_TRUE(PartRanges().contains("bytes=351-501"));
    EXPECT_TRUE(run.traces.contains("************* Load Downloaded Pos  1 FStartOffset=251 FEndOffset: 501 DataCount=100"));
    EXPECT_EQ(TestFolders::ReadAll(file), content);
}

TEST_F(TransferTest, CompleteStateFileFinishesWithoutDataRequest)
{
    ServeContent();
    TestFolders::WriteAll(file, content);
    TestFolders::WriteAll(state, "[PART_0]\r\nDataCount=251\r\n[PART_1]\r\nDataCount=251\r\n[PART_2]\r\nDataCount=251\r\n[PART_3]\r\nDataCount=247\r\n");
    TransferRun run(server.Url("/f.bin"), file, 4, false);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.doneCode, 200);
    EXPECT_EQ(run.doneText, "Check the last time download finished");
    EXPECT_EQ(server.Requests.size(), 1); // the size probe only
    EXPECT_EQ(server.CountRanged(), 0);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
}

// The state says every byte is there, but the file was cut short since: the parts beyond its end
// are fetched again instead of the short file passing as finished.
TEST_F(TransferTest, FinishedStateBesideShortFileFetchesWhatTheFileLacks)
{
    ServeContent();
    TestFolders::WriteAll(file, content.left(600));
    TestFolders::WriteAll(state, "[PART_0]\r\nDataCount=251\r\n[PART_1]\r\nDataCount=251\r\n[PART_2]\r\nDataCount=251\r\n[PART_3]\r\nDataCount=247\r\n");
    TransferRun run(server.Url("/f.bin"), file, 4, false);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.doneCode, 200);
    EXPECT_NE(run.doneText, "Check the last time download finished");
    EXPECT_EQ(PartRanges(), QList<QByteArray>({"bytes=502-752", "bytes=753-1000"}));
    EXPECT_EQ(TestFolders::ReadAll(file), content);
}

TEST_F(TransferTest, OversizedDataCountIsResetAndPartFetchedAgain)
{
    ServeContent();
    TestFolders::WriteAll(file, QByteArray(1000, 'x'));
    TestFolders::WriteAll(state, "[PART_2]\r\nDataCount=5000\r\n");
    TransferRun run(server.Url("/f.bin"), file, 4, false);
    ASSERT_TRUE(run.Finish());
    EXPECT_TRUE(run.traces.contains("************* Waring ********* Load Downloaded Pos Set FDataCount=0"));
    EXPECT_TRUE(PartRanges().contains("bytes=502-752"));
    EXPECT_EQ(TestFolders::ReadAll(file), content);
}

TEST_F(TransferTest, RedirectedProbeChangesUrlAndSavedUrl)
{
    server.Handler = [this](const SeenRequest& r) {
        if (r.Target == "/old") {
            FaultReply moved{302, "Found", {}, {}};
            moved.Add("Location", server.Url("/new").toUtf8());
            return moved;
        }
        return FaultServer::Resource(content, r);
    };
    TransferRun run(server.Url("/old"), file, 2);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.t->URL, server.Url("/new"));
    EXPECT_TRUE(run.traces.contains("HeaderEnd Change URL = " + server.Url("/new") + " OK"));
    int ranged = 0;
    for (const SeenRequest& r : server.Requests)
        if (!r.Range.isEmpty()) {
            EXPECT_EQ(r.Target, "/new");
            ++ranged;
        }
    EXPECT_EQ(ranged, 2);
    EXPECT_TRUE(TestFolders::ReadAll(state).contains(("Url=" + server.Url("/new") + "\r\n").toUtf8()));
}

TEST_F(TransferTest, AbortWithInconsistentCountWritesNothing)
{
    ServeContent();
    // An older file one byte longer than the resource, so the local file holds every byte the
    // state counts.
    TestFolders::WriteAll(file, content + 'x');
    // The last part claims one byte more than the resource has.
    const QByteArray stored = "[PART_0]\r\nDataCount=251\r\n[PART_1]\r\nDataCount=251\r\n[PART_2]\r\nDataCount=251\r\n[PART_3]\r\nDataCount=248\r\n";
    TestFolders::WriteAll(state, stored);
    TransferRun run(server.Url("/f.bin"), file, 4, false);
    ASSERT_TRUE(run.Finish());
    run.t->Abort();
    EXPECT_TRUE(run.traces.contains("******** Warning: FTotalCount > ContentLength FTotalCount: 1001 ContentLength: 1000"));
    EXPECT_EQ(TestFolders::ReadAll(state), stored);
}

TEST_F(TransferTest, AbortSavesCountsOfStalledParts)
{
    server.Handler = [this](const SeenRequest& r) {
        FaultReply reply = FaultServer::Resource(content, r);
        if (!r.Range.isEmpty())
            reply.StallAfter = 100;
        return reply;
    };
    TransferRun run(server.Url("/f.bin"), file, 2);
    run.t->Start();
    ASSERT_TRUE(WaitFor([&] { return run.t->TotalCount() == 200; }, 10000));
    run.t->Abort();
    // The flush, the close and the save run on their own thread; the transfer keeps no stream.
    EXPECT_FALSE(run.t->FileStream);
    ASSERT_TRUE(TMultipartHttpDownloader::WaitForStateSaves(10000));
    TIniFile ini(state);
    EXPECT_EQ(ini.ReadInt64("GLOBAL", "DownloadedSize", 0), 200);
    EXPECT_EQ(ini.ReadInt64("PART_0", "DataCount", 0), 100);
    EXPECT_EQ(ini.ReadInt64("PART_1", "DataCount", 0), 100);
    EXPECT_EQ(ini.ReadString("PART_1", "Done", ""), "0");
    EXPECT_EQ(TestFolders::ReadAll(file).mid(501, 100), content.mid(501, 100));
}

TEST_F(TransferTest, ServerIgnoringRangeStillGivesTheRightFile)
{
    for (bool announce : {false, true}) {
        SCOPED_TRACE(announce);
        server.Requests.clear();
        // Announcing ranges and then ignoring them is caught at the parts.
        server.Handler = [this, announce](const SeenRequest& r) {
            FaultReply reply = FaultServer::Resource(content, r, false);
            if (announce)
                reply.Add("Accept-Ranges", "bytes");
            return reply;
        };
        TransferRun run(server.Url("/f.bin"), file, 4);
        ASSERT_TRUE(run.Finish());
        EXPECT_EQ(run.doneCode, 200);
        EXPECT_EQ(TestFolders::ReadAll(file), content);
        EXPECT_EQ(run.traces.filter("server ignores ranges").size() > 0, announce);
        EXPECT_EQ(run.traces.contains("No byte ranges: fetching as one stream"), true);
        QFile::remove(state);
    }
}

TEST_F(TransferTest, SmallAndEmptyResourcesAreFetchedWhole)
{
    for (int size : {0, 1, 3, 4, 15, 16, 17, 33}) {
        SCOPED_TRACE(size);
        const QByteArray small = Pattern(size, size);
        server.Handler = [&small](const SeenRequest& r) { return FaultServer::Resource(small, r); };
        TestFolders::WriteAll(file, QByteArray(50, 'o')); // an older, longer file
        QFile::remove(state);
        TransferRun run(server.Url("/s.bin"), file, 4, false);
        ASSERT_TRUE(run.Finish());
        EXPECT_EQ(run.doneCode, 200);
        EXPECT_EQ(TestFolders::ReadAll(file), small);
    }
}

TEST_F(TransferTest, ProbeWithoutLengthIsFetchedAsOneStream)
{
    server.Handler = [this](const SeenRequest&) {
        FaultReply reply;
        reply.Body = content;
        reply.SendLength = false;
        return reply;
    };
    TransferRun run(server.Url("/f.bin"), file, 4);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.doneCode, 200);
    EXPECT_EQ(run.t->ContentLength(), 1000);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
}

TEST_F(TransferTest, PartNeverWritesBeyondItsRange)
{
    // Every ranged answer carries 40 bytes of junk after the range.
    server.Handler = [this](const SeenRequest& r) {
        FaultReply reply = FaultServer::Resource(content, r);
        if (reply.Status == 206)
            reply.Body += QByteArray(40, '#');
        return reply;
    };
    TransferRun run(server.Url("/f.bin"), file, 4);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    EXPECT_TRUE(run.traces.contains("Index = 1 received bytes beyond its range; dropped"));
}

TEST_F(TransferTest, StallRaisesTimeOutOnEveryTick)
{
    struct Case {
        const char* name;
        bool silentProbe;
    };
    for (const Case& c : {Case{"silent probe", true}, Case{"parts stall", false}}) {
        SCOPED_TRACE(c.name);
        server.Handler = [this, c](const SeenRequest& r) {
            FaultReply reply = FaultServer::Resource(content, r);
            reply.Silent = c.silentProbe;
            if (!r.Range.isEmpty())
                reply.StallAfter = 10;
            return reply;
        };
        TransferRun run(server.Url("/f.bin"), file, 2);
        run.t->TimeOutMs = 300;
        run.t->Start();
        ASSERT_TRUE(WaitFor([&] { return run.timeOuts >= 2; }, 10000));
        EXPECT_TRUE(run.traces.filter(QRegularExpression("^Time out!: CurrTick: \\d+ FBeginTime:\\d+$")).size() >= 2);
        run.t->Abort();
    }
}

TEST_F(TransferTest, ProbeErrorStatusIsReported)
{
    server.Handler = [](const SeenRequest&) { return FaultReply{404, "Not Found", {}, {}}; };
    TransferRun run(server.Url("/f.bin"), file, 4);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.doneCode, 404);
    EXPECT_EQ(run.doneText, "Not Found");
    EXPECT_TRUE(run.traces.contains("StatusCode = 404 Not Found"));
}

TEST_F(TransferTest, StartWithoutPartsRaisesRangeError)
{
    TransferRun run(server.Url("/f.bin"), file, 0);
    EXPECT_THROW(run.t->Start(), std::range_error);
}

// Success means the whole file: the length the final answer announced, or a body without a length
// that ended cleanly; 0 bytes only when the answer said the resource is empty.
struct AnswerCase {
    const char* name;
    QByteArray body;     // what the data request sends
    bool sendLength;     // with Content-Length
    qint64 headLength;   // Content-Length of the HEAD answer; -1 for none
    bool success;
};

class AnswerTest : public TransferTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, SuccessOnlyForACompleteFile)
{
    const AnswerCase& c = GetParam();
    server.Handler = [&c](const SeenRequest& r) {
        FaultReply reply;
        reply.Body = c.body;
        reply.SendLength = c.sendLength;
        if (r.Method == "HEAD") {
            reply.Body.clear();
            reply.SendLength = false;
            if (c.headLength >= 0)
                reply.Add("Content-Length", QByteArray::number(c.headLength));
        }
        return reply;
    };
    TestFolders::WriteAll(file, QByteArray(300, 'o')); // an older file under the same name
    TransferRun run(server.Url("/f.bin"), file, 4, false);
    run.t->TimeOutMs = 500;
    run.t->Start();
    if (c.success) {
        ASSERT_TRUE(WaitFor([&] { return run.doneCode >= 0; }, 10000));
        EXPECT_EQ(run.doneCode, 200);
        EXPECT_EQ(TestFolders::ReadAll(file), c.body);
    } else {
        // Never a success: the stream is asked again until the watchdog gives up on it.
        ASSERT_TRUE(WaitFor([&] { return run.timeOuts > 0 || run.doneCode >= 0; }, 10000));
        EXPECT_NE(run.doneCode, 200);
        run.t->Abort();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    testing::Values(AnswerCase{"empty_resource_said_so", QByteArray(), true, 0, true},
                    AnswerCase{"body_without_length_ended_cleanly", Pattern(700, 3), false, -1, true},
                    AnswerCase{"probe_said_empty_but_the_answer_has_a_body", Pattern(700, 4), true, 0, true},
                    AnswerCase{"probe_without_length", Pattern(700, 5), true, -1, true},
                    AnswerCase{"no_length_and_no_byte", QByteArray(), false, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A part's connection that ends before its range is complete: the part goes on at once from
// where its bytes end, without waiting for the watchdog.
TEST_F(TransferTest, PartEndingEarlyContinuesAtOnce)
{
    struct Case {
        const char* name;
        bool announceLength; // the answer announces the whole range and then breaks off
    };
    for (const Case& c : {Case{"clean close without length", false}, Case{"cut short of its length", true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(state);
        server.Requests.clear();
        server.Handler = [this, c](const SeenRequest& r) {
            FaultReply reply = FaultServer::Resource(content, r);
            if (reply.Status == 206 && reply.Body.size() > 40) {
                // Half of what was asked (at least 20 bytes), then the connection closes.
                const QByteArray whole = reply.Body;
                reply.Body = whole.left(std::max<qsizetype>(20, whole.size() / 2));
                reply.SendLength = false;
                if (c.announceLength)
                    reply.Add("Content-Length", QByteArray::number(whole.size()));
            }
            return reply;
        };
        TransferRun run(server.Url("/f.bin"), file, 4);
        run.t->TimeOutMs = 60000; // the watchdog cannot be what finishes the parts
        ASSERT_TRUE(run.Finish());
        EXPECT_EQ(run.doneCode, 200);
        EXPECT_EQ(run.timeOuts, 0);
        EXPECT_EQ(TestFolders::ReadAll(file), content);
        EXPECT_GT(server.CountRanged(), 4);
        EXPECT_FALSE(run.traces.filter(QRegularExpression("^Restarting \\d in 0 ms$")).isEmpty());
    }
}

// A part whose requests keep failing without a byte asks again after a pause that doubles up to
// its ceiling.
TEST_F(TransferTest, RestartsOfAFailingPartBackOff)
{
    server.Handler = [this](const SeenRequest& r) {
        if (r.Range.isEmpty())
            return FaultServer::Resource(content, r);
        return FaultReply{503, "Service Unavailable", {}, {}};
    };
    TransferRun run(server.Url("/f.bin"), file, 1);
    run.t->RestartPauseMs = 10;
    run.t->MaxRestartPauseMs = 80;
    run.t->Start();
    ASSERT_TRUE(WaitFor([&] { return run.traces.filter("Restarting 0").size() >= 6; }, 10000));
    run.t->Abort();
    const QStringList restarts = run.traces.filter("Restarting 0");
    EXPECT_EQ(restarts.mid(0, 6), QStringList({"Restarting 0 in 10 ms", "Restarting 0 in 20 ms", "Restarting 0 in 40 ms",
                                               "Restarting 0 in 80 ms", "Restarting 0 in 80 ms", "Restarting 0 in 80 ms"}));
}

// Resuming sends If-Range with the validator the server gave; a file that changed, whether
// between two runs or under a running transfer, is fetched again from byte 0.
TEST_F(TransferTest, ResumeChecksTheRemoteFileIsTheSame)
{
    struct Case {
        const char* name;
        QByteArray storedValidator; // in the earlier run's state file
        bool changesUnderParts;     // the server's file changes after the probe
        bool resumed;
    };
    const QByteArray other = Pattern(1000, 99);
    for (const Case& c : {Case{"same file", "\"v1\"", false, true}, Case{"older state file", "", false, true},
                          Case{"changed between runs", "\"v0\"", false, false}, Case{"changed under the parts", "\"v1\"", true, false}}) {
        SCOPED_TRACE(c.name);
        server.Requests.clear();
        int heads = 0;
        server.Handler = [&](const SeenRequest& r) {
            // After the first probe the file is another one when the case says so.
            const bool changed = c.changesUnderParts && !(r.Method == "HEAD" && heads++ == 0);
            const QByteArray etag = changed ? "\"v2\"" : "\"v1\"";
            const QByteArray& body = changed ? other : content;
            SeenRequest asked = r;
            if (!r.IfRange.isEmpty() && r.IfRange != etag)
                asked.Range.clear(); // the whole of the new file
            FaultReply reply = FaultServer::Resource(body, asked);
            reply.Add("ETag", etag);
            return reply;
        };
        // The earlier run left 100 bytes of the first version in PART_1.
        QByteArray old(1000, '\0');
        old.replace(251, 100, content.mid(251, 100));
        TestFolders::WriteAll(file, old);
        QByteArray stored = "[GLOBAL]\r\nContentLength=1000\r\n";
        if (!c.storedValidator.isEmpty())
            stored += "Validator=" + c.storedValidator + "\r\n";
        TestFolders::WriteAll(state, stored + "[PART_1]\r\nDataCount=100\r\n");
        TransferRun run(server.Url("/f.bin"), file, 4, false);
        ASSERT_TRUE(run.Finish());
        EXPECT_EQ(run.doneCode, 200);
        EXPECT_EQ(TestFolders::ReadAll(file), c.changesUnderParts ? other : content);
        EXPECT_EQ(PartRanges().contains("bytes=351-501"), c.resumed || c.changesUnderParts);
        bool ifRangeSent = false;
        for (const SeenRequest& r : server.Requests)
            ifRangeSent = ifRangeSent || r.IfRange == "\"v1\"";
        EXPECT_TRUE(ifRangeSent);
        EXPECT_EQ(run.traces.filter("changed").isEmpty(), c.resumed);
        EXPECT_TRUE(TestFolders::ReadAll(state).contains("Validator=\"v")) << TestFolders::ReadAll(state).constData();
    }
}

// However far the writer thread falls behind the network, the file comes out whole and in
// order: the parts stop reading while the bytes in flight exceed the budget, and a part's end
// waits for its last bytes.
struct BudgetCase {
    const char* name;
    std::int64_t budget;
    int parts;
};

class WriteBudgetTest : public TransferTest, public testing::WithParamInterface<BudgetCase> {};

TEST_P(WriteBudgetTest, FileIsWholeAndTheStateCountsIt)
{
    content = Pattern(768 * 1024 + 7, 9);
    ServeContent();
    TransferRun run(server.Url("/f.bin"), file, GetParam().parts);
    run.t->WriteBudget = GetParam().budget;
    ASSERT_TRUE(run.Finish(30000));
    EXPECT_EQ(run.doneCode, 200);
    EXPECT_EQ(run.doneEvents, 1);
    EXPECT_EQ(TestFolders::ReadAll(file), content);
    EXPECT_TRUE(TestFolders::ReadAll(state).contains("DownloadedSize=" + QByteArray::number(content.size())));
}

INSTANTIATE_TEST_SUITE_P(Budgets, WriteBudgetTest,
                         testing::Values(BudgetCase{"every_read_waits_one_part", 1, 1},
                                         BudgetCase{"every_read_waits_four_parts", 1, 4},
                                         BudgetCase{"small_budget", 64 * 1024, 4},
                                         BudgetCase{"default_budget", 4 * 1024 * 1024, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that fails ends the transfer with the file error, and the state saved then counts only
// bytes that are in the file, so a later transfer resumes from what it had.
TEST_F(TransferTest, FailedWriteEndsWithTheFileErrorAndSavesOnlyWrittenBytes)
{
    content = Pattern(256 * 1024, 11);
    ServeContent();
    const std::int64_t limit = 100 * 1024;
    TransferRun run(server.Url("/f.bin"), file, 2);
    {
        FileSizeLimit sizeLimit{rlim_t(limit)};
        ASSERT_TRUE(sizeLimit.Ok());
        // Many small jobs: the parts run well ahead of the writer's failure.
        run.t->WriteBudget = 64 * 1024 * 1024;
        run.t->Start();
        // The file error's code is negative: the end is told by the event itself.
        ASSERT_TRUE(WaitFor([&] { return run.doneEvents > 0; }, 30000))
            << run.traces.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(run.doneCode, TMultipartHttpDownloader::FileErrorCode);
    EXPECT_EQ(run.doneText, QStringLiteral("File write failed: ") + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(run.t->FileError(), EFBIG);
    EXPECT_EQ(run.doneEvents, 1);
    const QByteArray bytes = TestFolders::ReadAll(file);
    const TIniFile ini(state);
    std::int64_t sum = 0;
    for (int i = 0; i < 2; ++i) {
        const QString section = QStringLiteral("PART_%1").arg(i);
        const std::int64_t start
            = ini.ReadString(section, QStringLiteral("StartOffset"), QStringLiteral("-1")).toLongLong();
        const std::int64_t count
            = ini.ReadString(section, QStringLiteral("DataCount"), QStringLiteral("-1")).toLongLong();
        SCOPED_TRACE(section.toStdString());
        ASSERT_GE(start, 0);
        ASSERT_GE(count, 0);
        if (count > 0) {
            EXPECT_LE(start + count, bytes.size()) << "counts bytes the file does not hold";
        }
        EXPECT_TRUE(bytes.mid(start, count) == content.mid(start, count))
            << "the counted bytes differ from the resource";
        sum += count;
    }
    EXPECT_LE(sum, limit);
    EXPECT_EQ(ini.ReadString(QStringLiteral("GLOBAL"), QStringLiteral("DownloadedSize"), QString()).toLongLong(), sum);
    EXPECT_TRUE(run.traces.contains(QStringLiteral("File write failed: ") + QString::fromLocal8Bit(std::strerror(EFBIG))
                                    + QStringLiteral(": the transfer ends")));
}

} // namespace
