#include "common/Log.h"
#include "frontend/CommandLine.h"
#include "frontend/DownloaderForm.h"
#include "frontend/LoggedMessageBoxes.h"
#include "frontend/window/TDownloaderWindow.h"
#include "platform/BusWindow.h"
#include "platform/DisplayProbe.h"
#include "platform/FailureHandler.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // Started without arguments there is nothing to do: end before anything is created.
    if (argc < 2)
        return 0;

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TCommandLine options;
    ParseCommandLine(arguments, options);
    // Without "/Show" nothing is ever shown, so no display is needed; with it and no display
    // the job still runs, without a window.
    const bool haveDisplay = ChooseWindowPlatform();
    const bool window = options.FShowUI && haveDisplay;

    QApplication app(argc, argv);
    // The main form stays hidden; closing a window must not end the run.
    app.setQuitOnLastWindowClosed(false);
    InstallFailureHandler(LogFolder() + QStringLiteral("Downloader.log"));

    TFrontendServices services = TFrontendServices::System();
    TLoggedMessageBoxes loggedBoxes;
    if (options.FShowUI && !haveDisplay) {
        const QString line = QStringLiteral("No display found: running without a window");
        std::fprintf(stderr, "NorvikDownloader: %s\n", qPrintable(line));
        WriteLog(line);
        services.boxes = &loggedBoxes;
    }

    // The skinned window only where one can be shown; otherwise a hidden stand-in keeps the texts.
    std::unique_ptr<IDownloaderView> view;
    if (window)
        view = std::make_unique<TDownloaderWindow>();
    TfrmDownloader form(app.arguments().mid(1), services, std::move(view));
    // The form's window on the session bus, where the host finds it for its language message.
    BusWindow busWindow(QStringLiteral("TfrmDownloader"));
    QObject::connect(&busWindow, &BusWindow::MessageReceived, &form, &TfrmDownloader::WindowMessage);
    form.FormCreate();
    return app.exec();
}
