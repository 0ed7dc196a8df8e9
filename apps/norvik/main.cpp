#include "common/Log.h"
#include "frontend/DownloaderForm.h"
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
    form.FormCreate();
    return app.exec();
}
