#pragma once
// One download report: its ten values, the URL and the post that sends them.
#include "report/HttpPost.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class TPostThread : public QThread {
    Q_OBJECT
public:
    explicit TPostThread(QObject* parent = nullptr);

    // Stores each argument in the field of its key. The order is this one, not the wire order.
    void SetReportFields(const QString& gid, const QString& download_time,
                         const QString& download_count, const QString& download_size,
                         const QString& error_code, const QString& success, const QString& app,
                         const QString& cancel, const QString& lang, const QString& md5);

    void SetUrl(const QString& url) { FUrl = url; }
    QString Url() const { return FUrl; }
    void SetPostSettings(const TPostSettings& settings) { FSettings = settings; }

    // "gid=...&app=...&download_time=...&download_count=...&download_size=...&error_code=...
    // &success=...&cancel=...&lang=...&md5=..." with the values inserted raw.
    QString BodyText() const;

    // Posts the body to the URL on the calling thread.
    void DoPost();

    // The thread body: FDone is false while the post runs and true once it has returned.
    void Execute();
    bool Done() const { return FDone.load(); }

    // Runs the body on the thread and lets the object free itself (deleteLater, on the thread
    // that owns it) once the thread has ended.
    static void StartSelfFreeing(std::unique_ptr<TPostThread> thread);

protected:
    void run() override;

private:
    QString FGid;
    QString FApp;
    QString FDownloadTime;
    QString FDownloadCount;
    QString FDownloadSize;
    QString FErrorCode;
    QString FSuccess;
    QString FCancel = QStringLiteral("0");
    QString FLang;
    QString FMd5;
    QString FUrl;
    TPostSettings FSettings;
    std::atomic<bool> FDone{ false };
};
