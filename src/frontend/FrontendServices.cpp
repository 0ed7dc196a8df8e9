#include "FrontendServices.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

TFrontendServices TFrontendServices::System()
{
    TFrontendServices services;
    services.terminateProcess = [](int code) {
        std::fflush(nullptr);
        _exit(code);
    };
    // Like posting a quit message: the loop ends once control returns to it, even when the run ends
    // before the loop has started.
    services.terminateApplication = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
    return services;
}
