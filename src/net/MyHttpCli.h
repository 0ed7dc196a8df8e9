#pragma once
// One part of a multi-part transfer: an HTTP client with the byte range it is responsible for.
#include "HttpCli.h"

class TMyHttpCli : public THttpCli {
    Q_OBJECT
public:
    using THttpCli::THttpCli;

    std::int64_t DataCount = 0;   // bytes of this part on disk, earlier runs included
    std::int64_t StartOffset = 0; // first byte of the part
    std::int64_t EndOffset = 0;   // last byte asked for (the last part asks one past the end)
    int Index = 0;
    bool Done = false;
    // Requests carry a Range header; false when the whole resource comes as one stream.
    bool Ranged = true;
    // Bytes the part has to receive in all, or -1 when the size is unknown.
    std::int64_t Need = -1;
    bool SurplusTraced = false;
    // Bytes the running request has brought, and the pause before the next restart of a part
    // whose requests fail without bringing any (0: the first pause).
    std::int64_t ReceivedThisRequest = 0;
    int NextPauseMs = 0;

    bool Complete() const { return Need >= 0 && DataCount >= Need; }
};
