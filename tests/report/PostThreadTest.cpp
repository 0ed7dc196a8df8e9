/*
 * Tests TPostThread against a loopback server: the form body before any field is set, a direct
 * Execute that records one request and sets Done, and a self-freeing start that deletes the object
 * after it posts.
 */
#include "LoopbackHttpServer.h"
#include "ReportTestSupport.h"
#include "report/PostThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

TEST(TPostThread, CancelIsZeroFromConstruction)
{
    TPostThread post;
    // Before any field is set, every key is empty except cancel, which already reads 0.
    EXPECT_EQ(post.BodyText(),
              QStringLiteral("gid=&app=&download_time=&download_count=&download_size=&error_code="
                             "&success=&cancel=0&lang=&md5="));
    EXPECT_FALSE(post.Done());
}

TEST(TPostThread, BodyRunsThePostAndMarksItDone)
{
    TLoopbackHttpServer server;
    TPostThread post;
    post.SetUrl(server.BaseUrl() + QStringLiteral("/downloader.php?"));
    post.SetPostSettings(ShortBounds());
    // The expected body below fixes the argument order: gid, download_time, download_count,
    // download_size, error_code, success, app, cancel, lang, md5.
    post.SetReportFields(QStringLiteral("g"), QStringLiteral("1"), QStringLiteral("2"),
                         QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("1"),
                         QStringLiteral("a"), QStringLiteral("0"), QStringLiteral("English"),
                         QStringLiteral("m"));
    // The server records a request before it answers, so the request is already listed once
    // Execute returns.
    post.Execute();
    EXPECT_TRUE(post.Done());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body,
              "gid=g&app=a&download_time=1&download_count=2&download_size=3&error_code=0"
              "&success=1&cancel=0&lang=English&md5=m");
}

TEST(TPostThread, SelfFreeingThreadPostsAndIsFreedAfterItEnds)
{
    TLoopbackHttpServer server;
    auto post = std::make_unique<TPostThread>();
    post->SetUrl(server.BaseUrl() + QStringLiteral("/downloader.php?"));
    post->SetPostSettings(ShortBounds());
    post->SetReportFields(QStringLiteral("g"), {}, {}, {}, {}, {}, {}, QStringLiteral("0"), {}, {});
    // The QPointer turns null when the thread object is deleted, which is how the test sees it
    // free itself.
    QPointer<TPostThread> watch(post.get());
    TPostThread::StartSelfFreeing(std::move(post));

    // Bounded by the post's own bounds; this only guards the test against a fault.
    QDeadlineTimer deadline(20000);
    while (watch && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(server.Requests().size(), 1u);
}

} // namespace
