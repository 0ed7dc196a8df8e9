/*
 * Gives the report tests a one-second connect bound, a 1.5-second request bound and the shared
 * checks on a captured report post.
 */
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

TPostSettings ShortBounds()
{
    TPostSettings s;
    s.connectTimeoutMs = 1000;
    s.requestTimeoutMs = 1500;
    return s;
}

void ExpectReportPost(const TCapturedRequest& request, const QByteArray& body)
{
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/downloader.php?");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, body);
}
