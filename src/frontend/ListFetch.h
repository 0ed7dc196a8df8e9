#pragma once
// Fetches a run's product list whole or not at all. The list (and, when lists must be signed, its
// signature: the list's URL + ".sig") is fetched under a temporary name beside the list, checked
// as every list is read (ProductListFile.h), and only then renamed over the list in one step. A
// fetch that fails or is refused leaves the list and its signature as they were and removes what
// it fetched. A fetch never resumes from an earlier one: every run asks the server anew.
#include "ProductListFile.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TDownloader;

class TProductListFetch : public QObject {
    Q_OBJECT
public:
    enum class TEnd {
        Accepted, // the fetched list replaced the list; `list` is it
        Refused,  // it arrived but failed a check (too large, not a list, signature, stamp)
        Failed,   // the transfer ended without it (stalled, the file could not be written)
        GaveUp,   // every attempt and proxy fall-back failed
    };
    struct TResult {
        TEnd end = TEnd::Failed;
        TProductListFile list;
        // The session's code (0, 1, 2, 5, 6) and the reason in words, for the log.
        int code = 0;
        QString reason;
    };

    using TMakeDownloader = std::function<std::unique_ptr<TDownloader>()>;

    // `listPath` is the list to replace; `rules` are the checks a list must pass.
    TProductListFetch(TMakeDownloader make, QString listPath, TListRules rules, QObject* parent = nullptr);
    ~TProductListFetch() override;

    // Starts the fetch from `url`. `tryProxyFailed` is the owner's answer when a session asks for
    // the configured proxy (as for any download); `done` runs once, on a later turn of the event
    // loop, so the owner may stop or free this object in it.
    void Start(const QString& url, std::function<void(TDownloader&)> tryProxyFailed,
               std::function<void(const TResult&)> done);
    // Stops the transfers; what was fetched is removed.
    void Stop();

    // The temporary name of a list fetched for `listPath`.
    static QString TemporaryPath(const QString& listPath);

private:
    void ListArrived(bool success, int code);
    void SignatureArrived(bool success, int code);
    void Check();
    void Deliver(TResult result);
    void RemoveTemporaries() const;

    TMakeDownloader m_make;
    QString m_listPath;
    TListRules m_rules;
    QString m_url;
    std::function<void(TDownloader&)> m_tryProxyFailed;
    std::function<void(const TResult&)> m_done;
    std::unique_ptr<TDownloader> m_list;
    std::unique_ptr<TDownloader> m_signature;
};
