#pragma once
// The product list report's post, on a thread of its own so the window and the first download
// are not held up by a slow endpoint.
#include "report/HttpPost.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class TPostDownloadProduct : public QThread {
    Q_OBJECT
public:
    explicit TPostDownloadProduct(QObject* parent = nullptr);

    // Set before the thread starts, only read by it afterwards.
    void SetUrl(const QString& url) { FUrl = url; }
    QString Url() const { return FUrl; }
    // One form line, "product[]=" and the names; the post encodes what follows the first "=".
    void SetBody(const QString& body) { FBody = body; }
    QString Body() const { return FBody; }
    void SetPostSettings(const TPostSettings& settings) { FSettings = settings; }

    // Posts the body to the URL on the calling thread.
    void DoPost();

    // The thread body: FDone is false while the post runs and true once it has returned.
    void Execute();
    bool Done() const { return FDone.load(); }

    // Runs the body on the thread and lets the object free itself (deleteLater, on the thread
    // that owns it) once the thread has ended.
    static void StartSelfFreeing(std::unique_ptr<TPostDownloadProduct> thread);

protected:
    void run() override;

private:
    QString FUrl;
    QString FBody;
    TPostSettings FSettings;
    std::atomic<bool> FDone{ false };
};
