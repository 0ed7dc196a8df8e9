/*
 * Checks the download report end to end against a loopback HTTP server named through
 * NORVIK_STATS_URL. Each report builder must post one form body with ten keys in a fixed order,
 * and only a submit flag of exactly 1 posts. A field list must hold exactly ten entries. Silent or
 * refusing endpoints must not stop the reports that come after them. ReportSeconds and the stats
 * URL helpers are checked on their own at the end.
 */
#include "LoopbackHttpServer.h"
#include "ReportTestSupport.h"
#include "report/DownloaderInfo.h"
#include "report/ReportValues.h"
#include "report/StatsEndpoint.h"
#include "support/TestEnv.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>

namespace {

// Spelled out literally in every expected body below, so a change here must be made there too.
const QString kGuid = QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}");

class DownloadReport : public ::testing::Test {
protected:
    // Points the code under test at the given server through the fixture's ScopedEnv; a test can
    // call it again to switch servers between submits.
    void PointAt(const TLoopbackHttpServer& server)
    {
        env.Set("NORVIK_STATS_URL", server.BaseUrl());
    }
    ScopedEnv env;
};

// One report occasion: name becomes the test name suffix, build makes the report for an identity,
// and body is the exact byte string the server must receive.
struct OccasionCase {
    const char* name;
    std::function<TReportValues(const TReportIdentity&)> build;
    QByteArray body;  // with the identity {kGuid, "abc", "German"}
};

// Lets gtest show a failing case by its name rather than by its bytes.
void PrintTo(const OccasionCase& c, std::ostream* os) { *os << c.name; }

// The start-up reports carry zeros, error_code=3 and an empty md5. Failed products send md5=- and
// their error code. An MD5 mismatch sends error_code=4 with the two sums joined by '-', the first
// as given and the second upper-cased. A verified product sends success=1 and its sum as given.
// The 5368709120 size does not fit in 32 bits, so it shows the size goes out whole.
const OccasionCase kOccasions[] = {
    { "startup_folder", [](const TReportIdentity& id) { return StartupFolderReport(id); },
      "gid={0F8FAD5B-D9CB-469F-A165-70867728950E}&app=abc&download_time=0&download_count=0"
      "&download_size=0&error_code=3&success=0&cancel=0&lang=German&md5=" },
    { "startup_system_drive", [](const TReportIdentity& id) { return SystemDriveReport(id); },
      "gid={0F8FAD5B-D9CB-469F-A165-70867728950E}&app=abc&download_time=0&download_count=0"
      "&download_size=0&error_code=3&success=0&cancel=0&lang=German&md5=" },
    { "failed_product",
      [](const TReportIdentity& id) { return FailedProductReport(id, 12, 3, 5368709120LL, 2); },
      "gid={0F8FAD5B-D9CB-469F-A165-70867728950E}&app=abc&download_time=12&download_count=3"
      "&download_size=5368709120&error_code=2&success=0&cancel=0&lang=German&md5=-" },
    { "failed_product_before_any_size",
      [](const TReportIdentity& id) { return FailedProductReport(id, 0, 1, 0, 5); },
      "gid={0F8FAD5B-D9CB-469F-A165-70867728950E}&app=abc&download_time=0&download_count=1"
      "&download_size=0&error_code=5&success=0&cancel=0&lang=German&md5=-" },
    { "md5_mismatch",
      [](const TReportIdentity& id) {
          // The numbers land as download_time=7, download_count=0 and download_size=1024, in that
          // order.
          return Md5MismatchReport(id, 7, 0, 1024, QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"),
                                   QStringLiteral("e4d909c290d0fb1ca068ffaddf22cbd0"));
      },
      "gid={0F8FAD5B-D9CB-469F-A165-70867728950E}&app=abc&download_time=7&download_count=0"
      "&download_size=1024&error_code=4&success=0&cancel=0&lang=German"
      "&md5=9e107d9d372bb6826bd81d3542a419d6-E4D909C290D0FB1CA068FFADDF22CBD0" },
    { "verified_product",
      [](const TReportIdentity& id) {
          return VerifiedProductReport(id, 31, 1, 2048, 0, QStringLiteral("9E107D9D372BB6826BD81D3542A419D6"));
      },
      "gid={0F8FAD5B-D9CB-469F-A165-70867728950E}&app=abc&download_time=31&download_count=1"
      "&download_size=2048&error_code=0&success=1&cancel=0&lang=German"
      "&md5=9E107D9D372BB6826BD81D3542A419D6" },
};

class OccasionTest : public DownloadReport, public ::testing::WithParamInterface<OccasionCase> {};

TEST_P(OccasionTest, PostsTheTenKeysInWireOrder)
{
    TLoopbackHttpServer server;
    PointAt(server);
    const TReportIdentity id{ kGuid, QStringLiteral("abc"), QStringLiteral("German") };
    // The leading 1 is the submit flag; only 1 sends, as SubmitRuleTest pins down.
    SubmitReport(1, GetParam().build(id), ShortBounds());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectReportPost(requests[0], GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Occasions, OccasionTest, ::testing::ValuesIn(kOccasions),
                         [](const auto& info) { return std::string(info.param.name); });

// One run: the start-up report goes out before the command line is read, the product reports
// after it; all share the run's GUID.
TEST_F(DownloadReport, OneRunSharesItsGuidAndTheProductCodeArrivesWithTheCommandLine)
{
    TLoopbackHttpServer server;
    PointAt(server);
    // The identity changes between submits: the start-up report goes out with product norvik, then
    // the product code becomes abc for the four reports after it.
    TReportIdentity id{ kGuid, QStringLiteral("norvik"), QStringLiteral("English") };
    SubmitReport(1, StartupFolderReport(id), ShortBounds());
    id.Product = QStringLiteral("abc");
    SubmitReport(1, FailedProductReport(id, 1, 2, 3, 2), ShortBounds());
    SubmitReport(1, Md5MismatchReport(id, 1, 2, 3, QStringLiteral("a"), QStringLiteral("b")), ShortBounds());
    SubmitReport(1, VerifiedProductReport(id, 1, 2, 3, 0, QStringLiteral("a")), ShortBounds());
    SubmitReport(1, SystemDriveReport(id), ShortBounds());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    // Every body starts with the shared gid, and only the first (index 0) lacks app=abc.
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].body.startsWith("gid=" + kGuid.toLatin1() + "&app=")) << i;
        EXPECT_EQ(requests[i].body.contains("&app=abc&"), i > 0) << i;
    }
    EXPECT_TRUE(requests[0].body.contains("&app=norvik&"));
}

TEST_F(DownloadReport, ValuesAreEncodedAsOneFormValue)
{
    TLoopbackHttpServer server;
    PointAt(server);
    // A gid of letters and underscores passes unchanged, while the space and brackets of the app
    // name become %20, %5B and %5D.
    const TReportIdentity id{ QStringLiteral("GUID_Create_Failed"), QStringLiteral("my app[1]"),
                              QStringLiteral("English") };
    SubmitReport(1, FailedProductReport(id, 0, 0, 0, 1), ShortBounds());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body,
              "gid=GUID_Create_Failed&app=my%20app%5B1%5D&download_time=0&download_count=0"
              "&download_size=0&error_code=1&success=0&cancel=0&lang=English&md5=-");
}

// isSubmit is the flag handed to Sync_Submit_Downloader_Info; sent says whether exactly one
// request must arrive.
struct SubmitCase {
    int isSubmit;
    bool sent;
};

void PrintTo(const SubmitCase& c, std::ostream* os) { *os << "IsSubmit=" << c.isSubmit; }

class SubmitRuleTest : public DownloadReport, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitRuleTest, OnlyExactlyOneSends)
{
    TLoopbackHttpServer server;
    PointAt(server);
    TraceCapture traces;
    Sync_Submit_Downloader_Info(GetParam().isSubmit, kGuid, QStringLiteral("1"), QStringLiteral("2"),
                                QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("1"),
                                QStringLiteral("abc"), QStringLiteral("0"), QStringLiteral("English"),
                                QStringLiteral("x"), ShortBounds());
    EXPECT_EQ(server.Requests().size(), GetParam().sent ? 1u : 0u);

    // The trace always starts with the flag line; a send adds the two DoPost markers around the
    // server's answer, which the default loopback server gives as OK.
    const QStringList lines = traces.Lines();
    QStringList expected{ QStringLiteral("Sync_Submit_Downloader_Info: FIsSubmit: %1").arg(GetParam().isSubmit) };
    if (GetParam().sent) {
        expected << QStringLiteral("Sync_Submit_Downloader_Info: DoPost 1")
                 << QStringLiteral("ResponseStream: OK")
                 << QStringLiteral("Sync_Submit_Downloader_Info: DoPost 2");
    }
    EXPECT_EQ(lines, expected);
}

// Only 1 sends; 0, 2 and -1 all stay silent, so the rule is an exact match and not a sign or
// nonzero test.
INSTANTIATE_TEST_SUITE_P(IsSubmit, SubmitRuleTest,
                         ::testing::Values(SubmitCase{ 1, true }, SubmitCase{ 0, false },
                                           SubmitCase{ 2, false }, SubmitCase{ -1, false }),
                         [](const auto& info) {
                             // gtest names allow only letters, digits and underscores, so the sign
                             // of -1 is dropped and the index keeps the names of 1 and -1 apart.
                             return "IsSubmit_" + std::to_string(info.index) + "_"
                                 + std::to_string(std::abs(info.param.isSubmit));
                         });

TEST_F(DownloadReport, FieldListInParameterOrder)
{
    TLoopbackHttpServer server;
    PointAt(server);
    // Ten one-letter fields in parameter order, so the body shows where each position lands on the
    // wire.
    const QStringList fields{ QStringLiteral("G"), QStringLiteral("T"), QStringLiteral("C"),
                              QStringLiteral("S"), QStringLiteral("E"), QStringLiteral("K"),
                              QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("L"),
                              QStringLiteral("M") };
    TraceCapture traces;
    // Nine, eleven and zero fields all send nothing; the trace line is checked for the nine-field
    // call.
    SubmitDownloaderInfoFields(1, fields.mid(0, 9), ShortBounds());
    SubmitDownloaderInfoFields(1, fields + QStringList{ QStringLiteral("extra") }, ShortBounds());
    SubmitDownloaderInfoFields(1, {}, ShortBounds());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(traces.Contains(QStringLiteral("Sync_Submit_Downloader_Info: 9 report fields instead of 10, nothing sent")));

    // A correct list with flag 0 still sends nothing.
    SubmitDownloaderInfoFields(0, fields, ShortBounds());
    EXPECT_TRUE(server.Requests().empty());
    SubmitDownloaderInfoFields(1, fields, ShortBounds());
    ASSERT_EQ(server.Requests().size(), 1u);
    // Positions map to keys as 0 gid, 6 app, 1 download_time, 2 download_count, 3 download_size, 4
    // error_code, 5 success, 7 cancel, 8 lang, 9 md5, so app comes from the seventh entry but goes
    // out second.
    EXPECT_EQ(server.Requests()[0].body,
              "gid=G&app=A&download_time=T&download_count=C&download_size=S&error_code=E"
              "&success=K&cancel=X&lang=L&md5=M");
}

TEST_F(DownloadReport, SilentAndRefusedEndpointsLetTheRunGoOn)
{
    TLoopbackHttpServer silent(TLoopbackHttpServer::Mode::Silent);
    const TReportIdentity id{ kGuid, QStringLiteral("norvik"), QStringLiteral("English") };
    PointAt(silent);
    TraceCapture traces;
    // The silent server records the request but never answers; the DoPost 2 trace shows the submit
    // still returned.
    SubmitReport(1, StartupFolderReport(id), ShortBounds());
    EXPECT_EQ(silent.Requests().size(), 1u);
    EXPECT_TRUE(traces.Contains(QStringLiteral("Sync_Submit_Downloader_Info: DoPost 2")));

    // A port with nothing listening, so the connection is refused; the submit must return without
    // any server to count it.
    env.Set("NORVIK_STATS_URL", QStringLiteral("http://127.0.0.1:%1").arg(TLoopbackHttpServer::ClosedPort()));
    SubmitReport(1, StartupFolderReport(id), ShortBounds());

    TLoopbackHttpServer answering;
    PointAt(answering);
    // A working server after both failures still receives its report.
    SubmitReport(1, VerifiedProductReport(id, 1, 0, 1, 0, QStringLiteral("m")), ShortBounds());
    EXPECT_EQ(answering.Requests().size(), 1u);
}

TEST(ReportSeconds, WholeSecondsAcrossATickWrap)
{
    // Whole seconds between two millisecond ticks, truncated: 999 ms gives 0 and 2000 ms gives 2.
    EXPECT_EQ(ReportSeconds(1000, 1999), 0u);
    EXPECT_EQ(ReportSeconds(1000, 3000), 2u);
    // Across the 32-bit wrap the unsigned difference is 0x1000 + 0xBB8 = 4096 + 3000 = 7096 ms,
    // which truncates to 7.
    EXPECT_EQ(ReportSeconds(0xFFFFF000u, 0x00000BB8u), 7u);
}

TEST(StatsEndpoint, DefaultAndOverride)
{
    ScopedEnv env;
    env.Unset("NORVIK_STATS_URL");
    // With the variable unset, the download report path /downloader.php? is appended to the
    // built-in base URL.
    EXPECT_EQ(DownloadReportUrl(), DefaultStatsBaseUrl() + QStringLiteral("/downloader.php?"));
    // A value of only blanks counts as unset.
    env.Set("NORVIK_STATS_URL", QStringLiteral("   "));
    EXPECT_EQ(StatsBaseUrl(), DefaultStatsBaseUrl());
    // Surrounding blanks are trimmed and trailing slashes dropped, so both report paths join the
    // base with a single slash.
    env.Set("NORVIK_STATS_URL", QStringLiteral(" http://127.0.0.1:8080/stats// "));
    EXPECT_EQ(DownloadReportUrl(), QStringLiteral("http://127.0.0.1:8080/stats/downloader.php?"));
    EXPECT_EQ(ProductListReportUrl(), QStringLiteral("http://127.0.0.1:8080/stats/special/universal_sw.php?"));
}

} // namespace
