#pragma once
// One download session run to its end against a real server, for the peer tests.
#include "FaultServer.h"
#include "net/Downloader.h"

struct Session {
    TDownloader d;
    int events = 0;
    int code = -1;
    explicit Session(int parts = 4)
    {
        d.PartCount = parts;
        d.TimeOutMs = 5000;
        d.RetryPauseMs = 10;
        d.OnFinish = [this](bool, int c, const QString&) {
            ++events;
            code = c;
        };
    }
    bool Run(const QString& file, const QString& url, int ms = 60000)
    {
        d.Start(file, url);
        return WaitFor([this] { return events > 0; }, ms);
    }
};
