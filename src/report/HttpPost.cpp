/*
 * Posts a form body over HTTP and blocks until it is answered. DoPost encodes the text, converts
 * it to bytes and calls PostFormBytes, which runs RunRequest on a freshly started thread and joins
 * it. RunRequest checks the URL and builds its own network manager and event loop. It then waits
 * for the reply against two single-shot timers and maps a timeout, network error or HTTP status
 * into a TPostOutcome. DoPost retries through the 8-bit conversion only when the failure text is
 * "Invalid code page"; any other failure becomes a trace line.
 */
#include "report/HttpPost.h"

#include "common/HttpUrl.h"
#include "common/Log.h"
#include "platform/Trace.h"
#include "report/FormEncoding.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <thread>

namespace {

// Compared without regard to case against the failure text to decide on the 8-bit retry.
const QString kInvalidCodePage = QStringLiteral("Invalid code page");

// Runs on the post's own thread; every Qt object here lives and dies on it.
TPostOutcome RunRequest(const QString& url, const QByteArray& body, const TPostSettings& settings)
{
    TPostOutcome outcome;
    const QUrl target(url);
    // A URL problem stops the post before any network object exists, and the problem is written
    // both to the outcome and to the log.
    if (const QString problem = HttpUrlProblem(url); !problem.isEmpty()) {
        outcome.error = QStringLiteral("Invalid URL: ") + url + QStringLiteral(": ") + problem;
        WriteLog(QStringLiteral("Report not sent to ") + url + QStringLiteral(": ") + problem);
        return outcome;
    }

    QEventLoop loop;
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    // The reply is declared after the manager, so it is destroyed first. It is also reset
    // explicitly before the deferred deletions run.
    std::unique_ptr<QNetworkReply> reply(nam.post(request, body));
    QString timeoutError;

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    connectTimer.setTimerType(Qt::PreciseTimer);
    QTimer requestTimer;
    requestTimer.setSingleShot(true);
    requestTimer.setTimerType(Qt::PreciseTimer);
    // Each timer lambda records which bound fired before aborting. The abort makes the reply
    // finish, which quits the loop, and the recorded text is checked before the reply's own error,
    // so it wins.
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [&] {
        timeoutError = QStringLiteral("Connect timed out");
        reply->abort();
    });
    QObject::connect(&requestTimer, &QTimer::timeout, reply.get(), [&] {
        timeoutError = QStringLiteral("Read timed out");
        reply->abort();
    });
    // Once the request is on the wire only the whole-request bound is left.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // A zero or negative setting is raised to 1 ms rather than switching the bound off.
    connectTimer.start(std::max(1, settings.connectTimeoutMs));
    requestTimer.start(std::max(1, settings.requestTimeoutMs));
    // The loop runs only while the reply is pending. It returns on finished, whether that comes
    // from an answer, an error or a timer's abort.
    if (!reply->isFinished())
        loop.exec();
    connectTimer.stop();
    requestTimer.stop();

    // When no HTTP answer arrived, the attribute is absent and toInt gives 0, so only the error
    // branches can apply.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!timeoutError.isEmpty()) {
        outcome.error = timeoutError;
    } else if (reply->error() != QNetworkReply::NoError) {
        outcome.error = reply->errorString();
    } else if (status >= 300) {
        outcome.error = QStringLiteral("HTTP/1.1 %1 %2")
                            .arg(status)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else {
        outcome.ok = true;
        outcome.response = reply->readAll();
    }
    reply.reset();
    // Qt hands some of the connection's objects to deleteLater; this thread's loop is gone
    // after we return, so run those deletions now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return outcome;
}

void TraceResponse(const TPostOutcome& outcome)
{
    Trace(QStringLiteral("ResponseStream: ") + QString::fromUtf8(outcome.response));
}

} // namespace

TPostOutcome PostFormBytes(const QString& url, const QByteArray& body, const TPostSettings& settings)
{
    TPostOutcome outcome;
    // The worker writes outcome by reference, and join orders that write before the return. Every
    // exception is caught inside the worker, because one leaving a std::thread would terminate the
    // process.
    std::thread worker([&] {
        try {
            outcome = RunRequest(url, body, settings);
        } catch (const std::exception& e) {
            outcome = TPostOutcome{ false, QString::fromUtf8(e.what()), {} };
        } catch (...) {
            outcome = TPostOutcome{ false, QStringLiteral("Unknown error"), {} };
        }
    });
    worker.join();
    return outcome;
}

void DoPost(const QString& url, const QString& bodyText, const TPostSettings& settings)
{
    // The whole body text is a single line. Only the part after its first "=" is encoded, and no
    // "&" joining happens.
    QStringList lines{ bodyText };
    QString message;
    try {
        const QString body = FormLinesToBody(&lines);
        // A custom converter may throw. Its message is compared below, and it is the only way the
        // retry path is taken.
        const QByteArray bytes = settings.asciiConverter ? settings.asciiConverter(body) : ToAscii7(body);
        const TPostOutcome outcome = PostFormBytes(url, bytes, settings);
        if (outcome.ok) {
            TraceResponse(outcome);
            return;
        }
        message = outcome.error;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }

    // Timeouts, URL problems and HTTP errors all end here with one trace line and no retry.
    if (message.compare(kInvalidCodePage, Qt::CaseInsensitive) != 0) {
        Trace(QStringLiteral("DoPost: ") + url + QStringLiteral(": ") + message);
        return;
    }

    // The fallback encodes the line that the first pass already encoded, so "%20" goes out as
    // "%2520"; the server sees what this path has always sent.
    try {
        // Nothing thrown during the retry reaches the caller.
        QByteArray stream;
        WriteString8Bit(stream, FormLinesToBody(&lines));
        const TPostOutcome outcome = PostFormBytes(url, stream, settings);
        if (outcome.ok)
            TraceResponse(outcome);
        else
            Trace(QStringLiteral("DoPost: ") + url + QStringLiteral(": ") + outcome.error);
    } catch (...) {
    }
}
