#pragma once
// The signature of a product list fetched from a server: the list's URL + ".sig", stored beside
// the list as its file name + ".sig", where the list's reader looks for it (ListIntegrity.h).
#include <QString>
#include <functional>
#include <memory>

class TDownloader;

class TListSignatureFetch {
public:
    TListSignatureFetch();
    ~TListSignatureFetch();

    // Starts fetching the signature of the list `list` has just delivered, through the proxy the
    // list came through. A signature left by an earlier run is removed first, so only one that
    // arrives now can vouch for this list. `done` runs once when the fetch has ended, whether or
    // not the signature arrived: a missing signature refuses the list when it is read. The
    // downloader is kept until the next Start or the end of this object, never freed from inside
    // its own events.
    void Start(std::unique_ptr<TDownloader> downloader, const TDownloader& list, std::function<void()> done);

private:
    std::unique_ptr<TDownloader> m_downloader;
    std::unique_ptr<TDownloader> m_previous;
    std::function<void()> m_done;
};
