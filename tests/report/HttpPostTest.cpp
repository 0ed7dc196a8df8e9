/*
 * Checks DoPost and PostFormBytes against a loopback server. On the normal path the body's lines
 * are form-encoded and converted to 7-bit bytes. When the ASCII converter throws an 'Invalid code
 * page' message, DoPost encodes the already encoded body a second time and writes it byte by byte.
 * The tests also pin which statuses reach the trace. Silent, refusing or unusable endpoints must
 * end a post without blocking the next one.
 */
#include "LoopbackHttpServer.h"
#include "ReportTestSupport.h"
#include "report/HttpPost.h"
#include "support/TestEnv.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// ShortBounds settings whose ASCII converter always throws the given message; the default text is
// the one that selects the 8-bit fallback.
TPostSettings MissingCodePage(const char* message = "Invalid code page")
{
    TPostSettings s = ShortBounds();
    s.asciiConverter = [message](const QString&) -> QByteArray { throw std::runtime_error(message); };
    return s;
}

QString Url(const TLoopbackHttpServer& server)
{
    return server.BaseUrl() + QStringLiteral("/downloader.php?");
}

struct WireCase {
    const char* name;
    QString body;
    QByteArray normal;    // what the 7-bit path sends
    QByteArray fallback;  // what the 8-bit path sends
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class DoPostWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(DoPostWireTest, NormalPathSendsSevenBitBody)
{
    TLoopbackHttpServer server;
    DoPost(Url(server), GetParam().body, ShortBounds());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectReportPost(requests[0], GetParam().normal);
}

TEST_P(DoPostWireTest, MissingCodePageSendsTheTwiceEncodedBodyByteByByte)
{
    TLoopbackHttpServer server;
    DoPost(Url(server), GetParam().body, MissingCodePage());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectReportPost(requests[0], GetParam().fallback);
}

// The fallback encodes twice, so a b gives a%20b and then a%2520b. é passes encoding, so the 7-bit
// path turns it into '?' while the 8-bit path sends byte 0xE9. U+4E2D becomes %E4%B8%AD and then
// %25E4%25B8%25AD.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DoPostWireTest,
    ::testing::Values(
        WireCase{ "space", QStringLiteral("gid=a b"), "gid=a%20b", "gid=a%2520b" },
        WireCase{ "latin1_letter", QStringLiteral("lang=caf") + QChar(0x00E9), "lang=caf?", "lang=caf\xE9" },
        WireCase{ "cjk", QStringLiteral("lang=") + QChar(0x4E2D), "lang=%E4%B8%AD", "lang=%25E4%25B8%25AD" },
        WireCase{ "separators_and_brackets", QStringLiteral("gid={1}&app=[a]&md5=-"),
                  "gid={1}&app=%5Ba%5D&md5=-", "gid={1}&app=%255Ba%255D&md5=-" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoPost, CodePageMessageIsComparedWithoutCase)
{
    TLoopbackHttpServer server;
    // Upper-case text still selects the fallback, as the doubled %2520 shows.
    DoPost(Url(server), QStringLiteral("a=b c"), MissingCodePage("INVALID CODE PAGE"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body, "a=b%2520c");
}

TEST(DoPost, OtherConversionFailuresSendNothing)
{
    TLoopbackHttpServer server;
    // A message with more text after Invalid code page is not a match, so the post is dropped
    // rather than sent by the fallback.
    DoPost(Url(server), QStringLiteral("a=b"), MissingCodePage("Invalid code page 20127"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST(DoPost, UnpairedSurrogateAbandonsThePost)
{
    TLoopbackHttpServer server;
    // An unpaired surrogate fails the encoding on either path before any request is made.
    DoPost(Url(server), QStringLiteral("gid=a") + QChar(0xD800), ShortBounds());
    DoPost(Url(server), QStringLiteral("gid=a") + QChar(0xD800), MissingCodePage());
    EXPECT_TRUE(server.Requests().empty());
}

struct StatusCase {
    int status;
    bool traced;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class DoPostStatusTest : public ::testing::TestWithParam<StatusCase> {};

// Only 2xx responses (200 and 201 here) have their body traced; redirect and error statuses are
// still sent once but stay out of the trace.
TEST_P(DoPostStatusTest, ResponseReachesTheDebugChannelOnlyOnSuccess)
{
    TLoopbackHttpServer server(TLoopbackHttpServer::Mode::Answer, GetParam().status, "thanks");
    TraceCapture traces;
    DoPost(Url(server), QStringLiteral("a=1"), ShortBounds());
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(traces.Contains(QStringLiteral("ResponseStream: thanks")), GetParam().traced);
}

INSTANTIATE_TEST_SUITE_P(Statuses, DoPostStatusTest,
                         ::testing::Values(StatusCase{ 200, true }, StatusCase{ 201, true },
                                           StatusCase{ 302, false }, StatusCase{ 404, false },
                                           StatusCase{ 500, false }),
                         [](const auto& info) { return "status_" + std::to_string(info.param.status); });

// An error status is not a conversion failure, so there is no second, fallback request.
TEST(DoPost, ErrorStatusDoesNotTakeTheFallback)
{
    TLoopbackHttpServer server(TLoopbackHttpServer::Mode::Answer, 500);
    DoPost(Url(server), QStringLiteral("a=1"), ShortBounds());
    EXPECT_EQ(server.Requests().size(), 1u);
}

// An endpoint that accepts and never answers, and one that refuses: the post gives up within
// its bounds and the caller goes on to the next report.
TEST(DoPost, SilentEndpointReturnsAndTheNextPostGoesThrough)
{
    TLoopbackHttpServer silent(TLoopbackHttpServer::Mode::Silent);
    // PostFormBytes reports the read timeout in its outcome; both posts to the silent server
    // arrive, so neither one blocks the other.
    const TPostOutcome outcome = PostFormBytes(Url(silent), "a=1", ShortBounds());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, QStringLiteral("Read timed out"));
    DoPost(Url(silent), QStringLiteral("a=2"), ShortBounds());
    EXPECT_EQ(silent.Requests().size(), 2u);

    TLoopbackHttpServer answering;
    DoPost(Url(answering), QStringLiteral("a=3"), ShortBounds());
    ASSERT_EQ(answering.Requests().size(), 1u);
    EXPECT_EQ(answering.Requests()[0].body, "a=3");
}

TEST(DoPost, RefusedConnectionReturnsAndTheNextPostGoesThrough)
{
    const QString refused = QStringLiteral("http://127.0.0.1:%1/downloader.php?")
                                .arg(TLoopbackHttpServer::ClosedPort());
    // The exact refusal message is left open; the test only checks that there is one.
    const TPostOutcome outcome = PostFormBytes(refused, "a=1", ShortBounds());
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.error.isEmpty());
    // The fallback settings on the refused port return as well.
    DoPost(refused, QStringLiteral("a=1"), MissingCodePage());

    TLoopbackHttpServer answering;
    DoPost(Url(answering), QStringLiteral("a=2"), ShortBounds());
    EXPECT_EQ(answering.Requests().size(), 1u);
}

TEST(DoPost, UnusableUrlEndsThePost)
{
    // TestFolders provides the log file that the rejection of the file URL is written to.
    TestFolders folders;
    // Empty, unparseable and hostless URLs and the file and ftp schemes each give an Invalid URL:
    // outcome, and DoPost on them returns.
    for (const QString& url : { QString(), QStringLiteral("not a url"), QStringLiteral("http://"),
                                QStringLiteral("file:///tmp/report"), QStringLiteral("ftp://127.0.0.1/downloader.php?") }) {
        const TPostOutcome outcome = PostFormBytes(url, "a=1", ShortBounds());
        EXPECT_FALSE(outcome.ok) << url.toStdString();
        EXPECT_TRUE(outcome.error.startsWith(QStringLiteral("Invalid URL: "))) << outcome.error.toStdString();
        DoPost(url, QStringLiteral("a=1"), ShortBounds());
    }
    // Another scheme is named in the log with the reason.
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    EXPECT_TRUE(log.contains(QStringLiteral("Report not sent to file:///tmp/report: the scheme \"file\" is not fetched")))
        << log.toStdString();
}

} // namespace
