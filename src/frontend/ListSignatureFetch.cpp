#include "ListSignatureFetch.h"

#include "ListIntegrity.h"
#include "common/Log.h"
#include "net/Downloader.h"
#include "net/TransferState.h"

#include <QFile>
#include <exception>

TListSignatureFetch::TListSignatureFetch() = default;
TListSignatureFetch::~TListSignatureFetch() = default;

void TListSignatureFetch::Start(std::unique_ptr<TDownloader> downloader, const TDownloader& list, std::function<void()> done)
{
    // Start runs from the previous fetch's continuation at the earliest, so that fetch's events
    // have returned; it is still freed only at the next Start.
    m_previous = std::move(m_downloader);
    m_downloader = std::move(downloader);
    m_done = std::move(done);
    const QString file = ListSignaturePath(list.FileName);
    const QString url = ListSignaturePath(list.URL);
    QFile::remove(file);
    TTransferStateFile::For(file).Remove();

    TDownloader& fetch = *m_downloader;
    fetch.PartCount = 1;
    fetch.ProxyMode = list.ProxyMode;
    fetch.ProxyHost = list.ProxyHost;
    fetch.ProxyPortText = list.ProxyPortText;
    fetch.ProxyUser = list.ProxyUser;
    fetch.ProxyPassword = list.ProxyPassword;
    fetch.OnFinish = [this, url, file](bool success, int code, const QString&) {
        if (!success || code != 0) {
            WriteLog(QStringLiteral("Product list signature not fetched from %1: code %2").arg(url).arg(code));
            // A failed transfer may leave an empty or partial file: no signature at all is what
            // arrived.
            QFile::remove(file);
            TTransferStateFile::For(file).Remove();
        }
        if (const auto done = std::exchange(m_done, nullptr))
            done();
    };
    try {
        fetch.Start(file, url);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Product list signature not fetched from %1: %2").arg(url, QString::fromUtf8(e.what())));
        if (const auto then = std::exchange(m_done, nullptr))
            then();
    }
}
