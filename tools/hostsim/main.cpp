// hostsim: the host product's window as the downloaders meet it on the session bus.
//
// Host mode (default): registers a window of class --class (default TForm_TMK6) with handle
// --handle (default: a free one), prints "hostsim ready class=<class> handle=<handle>" on
// standard output, and appends one line per message received to the --record file:
//     time=2026-12-11T15:30:00.123Z msg=0x8190 wParam=131077 lParam=1
// The time is when the message arrived (UTC). With --delay, the window answers each message
// that many milliseconds late, as a busy host would; its event loop sleeps meanwhile, so every
// call behind that one waits as well. With --reply-language, the window sends WM_TMK_LANGUAGE to
// the downloader (--to-class or --to-handle, waiting at most --timeout ms) from inside its
// handling of each WM_TMK_PRODUCT, before it answers, and prints
//     hostsim language handle=<handle> answered=<true|false>
// It runs until it is terminated.
//
// Send mode (--send-language): sends WM_TMK_LANGUAGE to a downloader's window, found by
// --to-class (default TfrmDownloader) or --to-handle, waits at most --timeout ms for the answer,
// and ends with 0 when the window answered, 1 when there was none or it did not answer.
#include "platform/BusWindow.h"
#include "platform/DBusHostBus.h"
#include "platform/HostMessages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <QTextStream>

#include <cstdio>

namespace {

enum ExitCode { Delivered = 0, NotDelivered = 1, UsageError = 2, BusError = 3 };

bool ParseNumber(const QString& text, quint32& value)
{
    bool ok = false;
    const qulonglong parsed = text.toULongLong(&ok);
    if (!ok || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<quint32>(parsed);
    return true;
}

int Fail(int code, const QString& message)
{
    std::fprintf(stderr, "hostsim: %s\n", qPrintable(message));
    return code;
}

// Where the language message goes: --to-handle, or else the window of --to-class.
struct LanguageTarget {
    quint32 timeout = 0;
    quint32 handle = 0;
    QString className;
};

bool ParseTarget(const QCommandLineParser& args, LanguageTarget& target, QString& error)
{
    if (!ParseNumber(args.value(QStringLiteral("timeout")), target.timeout)) {
        error = QStringLiteral("--timeout needs a number of milliseconds");
        return false;
    }
    if (args.isSet(QStringLiteral("to-handle"))
        && (!ParseNumber(args.value(QStringLiteral("to-handle")), target.handle) || target.handle == 0)) {
        error = QStringLiteral("--to-handle needs a window handle");
        return false;
    }
    target.className = args.value(QStringLiteral("to-class"));
    return true;
}

// Sends WM_TMK_LANGUAGE; the handle it went to (0 when no window was found) and whether the
// window answered in time.
std::pair<quint32, bool> SendLanguageTo(DBusHostBus& bus, const LanguageTarget& target)
{
    bus.SetTimeout(std::chrono::milliseconds(target.timeout));
    const quint32 handle = target.handle != 0 ? target.handle : bus.FindWindow(target.className);
    if (handle == 0)
        return {0, false};
    return {handle, bus.SendMessage(handle, WM_TMK_LANGUAGE, 0, 0)};
}

int SendLanguage(const QCommandLineParser& args)
{
    LanguageTarget target;
    QString error;
    if (!ParseTarget(args, target, error))
        return Fail(UsageError, error);
    DBusHostBus bus;
    const auto [handle, answered] = SendLanguageTo(bus, target);
    if (handle == 0)
        return Fail(NotDelivered, QStringLiteral("no window of class %1").arg(target.className));
    if (!answered)
        return Fail(NotDelivered, QStringLiteral("window %1 did not take the message").arg(handle));
    std::printf("hostsim sent language to handle=%u\n", handle);
    return Delivered;
}

int RunHost(QCoreApplication& app, const QCommandLineParser& args)
{
    quint32 handle = 0;
    if (!ParseNumber(args.value(QStringLiteral("handle")), handle))
        return Fail(UsageError, QStringLiteral("--handle needs a 32-bit number"));
    quint32 delay = 0;
    if (!ParseNumber(args.value(QStringLiteral("delay")), delay))
        return Fail(UsageError, QStringLiteral("--delay needs a number of milliseconds"));
    if (!args.isSet(QStringLiteral("record")))
        return Fail(UsageError, QStringLiteral("--record FILE is needed"));
    const bool replyLanguage = args.isSet(QStringLiteral("reply-language"));
    LanguageTarget target;
    QString error;
    if (replyLanguage && !ParseTarget(args, target, error))
        return Fail(UsageError, error);
    DBusHostBus downloaders;

    QFile record(args.value(QStringLiteral("record")));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return Fail(UsageError, QStringLiteral("cannot open %1: %2").arg(record.fileName(), record.errorString()));

    const QString className = args.value(QStringLiteral("class"));
    BusWindow window(className, handle);
    if (!window.IsRegistered())
        return Fail(BusError, QStringLiteral("cannot register class %1 handle %2 on the session bus "
                                             "(set QT_LOGGING_RULES=norvik.trace.debug=true for why)")
                                  .arg(className)
                                  .arg(handle));

    QObject::connect(&window, &BusWindow::MessageReceived, &window, [&, delay](quint32 msg, quint32 wParam, qint32 lParam) {
        const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        const QString line = QStringLiteral("time=%1 msg=0x%2 wParam=%3 lParam=%4\n")
                                 .arg(time)
                                 .arg(msg, 0, 16)
                                 .arg(wParam)
                                 .arg(lParam);
        record.write(line.toUtf8());
        record.flush();
        if (replyLanguage && msg == WM_TMK_PRODUCT) {
            const auto [to, answered] = SendLanguageTo(downloaders, target);
            std::printf("hostsim language handle=%u answered=%s\n", to, answered ? "true" : "false");
            std::fflush(stdout);
        }
        if (delay > 0)
            QThread::msleep(delay);
    });

    std::printf("hostsim ready class=%s handle=%u\n", qPrintable(className), window.WindowHandle());
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hostsim"));

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("The host product's window on the session bus, for tests and demonstrations."));
    args.addHelpOption();
    args.addOptions({
        {QStringLiteral("class"), QStringLiteral("Window class to register (host mode)."), QStringLiteral("name"), QStringLiteral("TForm_TMK6")},
        {QStringLiteral("handle"), QStringLiteral("Window handle to register, 0 for any (host mode)."), QStringLiteral("number"), QStringLiteral("0")},
        {QStringLiteral("record"), QStringLiteral("File that gets one line per message received (host mode)."), QStringLiteral("file")},
        {QStringLiteral("delay"), QStringLiteral("Answer every message this late (host mode)."), QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("reply-language"), QStringLiteral("Send the language-change message back from inside the handling of every product message (host mode).")},
        {QStringLiteral("send-language"), QStringLiteral("Send the language-change message to a downloader and end.")},
        {QStringLiteral("to-class"), QStringLiteral("Class of the downloader's window (send mode, --reply-language)."), QStringLiteral("name"), QStringLiteral("TfrmDownloader")},
        {QStringLiteral("to-handle"), QStringLiteral("Handle of the downloader's window (send mode, --reply-language)."), QStringLiteral("number")},
        {QStringLiteral("timeout"), QStringLiteral("Longest wait for the downloader's answer (send mode, --reply-language)."), QStringLiteral("ms"), QStringLiteral("5000")},
    });
    args.process(app);

    if (args.isSet(QStringLiteral("send-language")))
        return SendLanguage(args);
    return RunHost(app, args);
}
