#pragma once
// The blocking form post of the reports.
#include <QByteArray>
#include <QString>
#include <functional>

struct TPostSettings {
    // Bound for reaching the endpoint: name look-up, connect and sending the request.
    int connectTimeoutMs = 3000;
    // Bound for the whole request, from its start to the last byte of the answer.
    int requestTimeoutMs = 5000;
    // Turns the encoded body into the bytes of the normal path; ToAscii7 when empty. Our own
    // conversion never fails, but a converter that throws "Invalid code page" sends the post
    // down the 8-bit path.
    std::function<QByteArray(const QString&)> asciiConverter;
};

struct TPostOutcome {
    bool ok = false;
    QString error;        // why the request failed; empty when ok
    QByteArray response;  // the answer's body when ok
};

// Sends `body` as an application/x-www-form-urlencoded POST to `url`, directly (no proxy, no
// redirects followed), and blocks the calling thread until the answer arrives or a bound runs
// out. The request runs on a thread of its own, so the caller's event loop processes nothing
// meanwhile. A status of 300 or more counts as a failure.
TPostOutcome PostFormBytes(const QString& url, const QByteArray& body, const TPostSettings& settings);

// The post procedure of both reports. The body text becomes the only line of a form, which is
// encoded and converted to 7-bit ASCII; when that conversion fails with "Invalid code page",
// the already encoded line is encoded once more and sent one byte per character. Every
// failure ends the post quietly; an answer's body goes to the debug channel.
void DoPost(const QString& url, const QString& bodyText, const TPostSettings& settings = {});
