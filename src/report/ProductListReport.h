#pragma once
// The product list report as FixpointDownloader sends it once at start-up: which products the
// host asked for, when Update/Freeware.ini switches the report on.
#include "report/HttpPost.h"
#include "report/PostDownloadProduct.h"

#include <QPointer>
#include <QString>
#include <QStringList>

// "product[]=" followed by the names joined by "&"; "product[]=" alone for no name. The names
// are inserted raw: the post encodes them.
QString ProductListBody(const QStringList& products);

// Sends the report for `products` (the requested names in command-line order) when the file
// Update/Freeware.ini in `exeDir`, the program's folder, has TJIsEnable=1 in its section Main.
// Without the file, or with any other value, nothing is sent and the reason goes to
// Downloader.log and the debug channel. The post goes to ProductListReportUrl() on a thread
// that frees itself afterwards; the caller is not held up by it. The answer watches that thread
// and is null when nothing is sent. Errors are swallowed. Call it on a thread with an event loop
// (the main thread), which frees the post's thread once it has ended.
QPointer<TPostDownloadProduct> Post_Download_Product(const QString& exeDir, const QStringList& products,
                                                     const TPostSettings& settings = {});

// The same post on the calling thread, for a caller with a worker of its own that waits for it
// (the run's ending does). True when the report was posted (whatever the endpoint answered).
bool PostProductListReportNow(const QString& exeDir, const QStringList& products, const TPostSettings& settings = {});
