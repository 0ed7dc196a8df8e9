#pragma once
// What the report tests share: short post bounds and the check of one captured report post.
#include "LoopbackHttpServer.h"
#include "report/HttpPost.h"

// Bounds short enough that a silent or unreachable endpoint costs the test little.
TPostSettings ShortBounds();

// A form POST to "/downloader.php?" carrying exactly `body`.
void ExpectReportPost(const TCapturedRequest& request, const QByteArray& body);
