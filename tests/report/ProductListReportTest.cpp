// The product list report against a loopback endpoint: the body it carries, and the switch in
// Update/Freeware.ini that lets it out.
#include "LoopbackHttpServer.h"
#include "ReportTestSupport.h"
#include "report/ProductListReport.h"
#include "support/TestEnv.h"
#include "support/TraceCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// One row of the table: the names passed in, the list file and its contents to write, and what the
// server and the log should then see.
struct ListCase {
    const char* name;
    QStringList products;
    const char* iniName;  // under the program's folder; null for no list file
    QByteArray ini;
    std::optional<QByteArray> body;  // none when nothing may be sent
    QString line;                    // the one log line; empty for none
};

// Lets gtest name a failing case by its name field instead of dumping its bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

const char* const kIni = "Update/Freeware.ini";
const QByteArray kEnabled = "[Alpha]\r\nDownloadUrl=http://x/a.exe\r\n[Main]\r\nTJIsEnable=1\r\n";
const QString kDisabledLine = QStringLiteral("Post_Download_Product TJIsEnable<>1");
const QString kNoFileLine = QStringLiteral("Post_Download_Product File not Exist");

// The expected bodies join the names with '&' after one product[]= key, and a space reaches the
// server as %20. The switch counts only as TJIsEnable exactly 1 under [Main], and a list file
// whose name differs only in case is still found.
const ListCase kCases[] = {
    {"TwoProducts", {"Alpha", "Beta"}, kIni, kEnabled, QByteArray("product[]=Alpha&Beta"), {}},
    {"NameWithASpace", {"Disk Doctor", "Beta"}, kIni, kEnabled, QByteArray("product[]=Disk%20Doctor&Beta"), {}},
    {"NoProduct", {}, kIni, kEnabled, QByteArray("product[]="), {}},
    {"ListNamedInAnotherCase", {"Alpha"}, "update/FREEWARE.INI", kEnabled, QByteArray("product[]=Alpha"), {}},
    {"SwitchedOff", {"Alpha"}, kIni, "[Main]\r\nTJIsEnable=0\r\n", std::nullopt, kDisabledLine},
    {"SwitchMissing", {"Alpha"}, kIni, "[Main]\r\nOther=1\r\n[Alpha]\r\nTJIsEnable=1\r\n", std::nullopt, kDisabledLine},
    {"SwitchTwo", {"Alpha"}, kIni, "[Main]\r\nTJIsEnable=2\r\n", std::nullopt, kDisabledLine},
    {"NoListFile", {"Alpha"}, nullptr, {}, std::nullopt, kNoFileLine},
};

class ProductListReport : public ::testing::TestWithParam<ListCase> {};

} // namespace

TEST_P(ProductListReport, SendsTheRequestedNamesWhenSwitchedOn)
{
    const ListCase& c = GetParam();
    TestFolders folders;
    TLoopbackHttpServer server;
    // The report takes its endpoint from this variable, here the loopback server.
    folders.env.Set("NORVIK_STATS_URL", server.BaseUrl());
    const QString exeDir = folders.Path(QStringLiteral("program/"));
    if (c.iniName) {
        ASSERT_TRUE(TestFolders::WriteAll(exeDir + QString::fromLatin1(c.iniName), c.ini));
    }
    TraceCapture traces;

    // Null when nothing is to be sent; otherwise the object of a self-freeing thread, which the
    // QPointer watches.
    QPointer<TPostDownloadProduct> post = Post_Download_Product(exeDir, c.products, ShortBounds());

    if (c.body) {
        ASSERT_FALSE(post.isNull());
        // The thread frees itself once the post has returned; the post's own bounds keep this short.
        ASSERT_TRUE(WaitUntil([&] { return post.isNull(); }, 20000));
        const std::vector<TCapturedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        // The product list goes to its own path, not the /downloader.php? that ExpectReportPost
        // checks.
        EXPECT_EQ(requests[0].target, "/special/universal_sw.php?");
        EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[0].body, *c.body);
    } else {
        // Refused cases return null at once and never contact the server.
        EXPECT_TRUE(post.isNull());
        EXPECT_TRUE(server.Requests().empty());
    }

    // ReadAll flushes this process's log first, so the report's lines are already in the file.
    const QString log = QString::fromUtf8(TestFolders::ReadAll(folders.LogPath()));
    if (c.line.isEmpty()) {
        EXPECT_TRUE(log.isEmpty()) << log.toStdString();
    } else {
        // One line: a 23-character time stamp, a blank, the message.
        const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << log.toStdString();
        EXPECT_EQ(lines[0].mid(24), c.line);
        // The same message must also have reached the norvik.trace category.
        EXPECT_TRUE(traces.Contains(c.line));
    }
}

// Names each instance after the case's name field, so it reads as .../TwoProducts.
INSTANTIATE_TEST_SUITE_P(Cases, ProductListReport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ProductListBody, JoinsTheNamesAfterOneKey)
{
    EXPECT_EQ(ProductListBody({}), QStringLiteral("product[]="));
    EXPECT_EQ(ProductListBody({"A"}), QStringLiteral("product[]=A"));
    // Spaces stay raw in this body; the %20 the server receives is added between this body and the
    // wire.
    EXPECT_EQ(ProductListBody({"A", "B C", "D"}), QStringLiteral("product[]=A&B C&D"));
}

// A silent endpoint holds up only the report's own thread, and only for the post's bounds.
TEST(TPostDownloadProduct, ASilentEndpointDoesNotHoldUpTheCaller)
{
    TestFolders folders;
    TLoopbackHttpServer server(TLoopbackHttpServer::Mode::Silent);
    folders.env.Set("NORVIK_STATS_URL", server.BaseUrl());
    const QString exeDir = folders.Path(QStringLiteral("program/"));
    ASSERT_TRUE(TestFolders::WriteAll(exeDir + QString::fromLatin1(kIni), kEnabled));

    // The call returns while the post still waits on the silent server, so Done is still false.
    QPointer<TPostDownloadProduct> post = Post_Download_Product(exeDir, {"Alpha"}, ShortBounds());
    ASSERT_FALSE(post.isNull());
    EXPECT_FALSE(post->Done());
    ASSERT_TRUE(WaitUntil([&] { return post.isNull(); }, 20000));
    // Recording the request is waited for on its own, not assumed once the thread is gone.
    EXPECT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }, 5000));
}
