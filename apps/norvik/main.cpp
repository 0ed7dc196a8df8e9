#include "common/Log.h"
#include "frontend/DownloaderForm.h"
#include "platform/BusWindow.h"
#include "platform/FailureHandler.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Started without arguments there is nothing to do: end before anything is created.
    if (argc < 2)
        return 0;

    QApplication app(argc, argv);
    // The main form stays hidden; closing a window must not end the run.
    app.setQuitOnLastWindowClosed(false);
    InstallFailureHandler(LogFolder() + QStringLiteral("Downloader.log"));

    TfrmDownloader form(app.arguments().mid(1), TFrontendServices::System());
    // The form's window on the session bus, where the host finds it for its language message.
    BusWindow window(QStringLiteral("TfrmDownloader"));
    QObject::connect(&window, &BusWindow::MessageReceived, &form, &TfrmDownloader::WindowMessage);
    form.FormCreate();
    return app.exec();
}
