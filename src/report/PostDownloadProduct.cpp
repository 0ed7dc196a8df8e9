/*
 * Wraps the global DoPost in a QThread. run calls Execute, which clears FDone, posts the stored
 * URL, body and settings, and then sets FDone.
 */
#include "report/PostDownloadProduct.h"

TPostDownloadProduct::TPostDownloadProduct(QObject* parent)
    : QThread(parent)
{
}

void TPostDownloadProduct::DoPost()
{
    ::DoPost(FUrl, FBody, FSettings);
}

void TPostDownloadProduct::Execute()
{
    FDone = false;
    DoPost();
    FDone = true;
}

void TPostDownloadProduct::run()
{
    Execute();
}

void TPostDownloadProduct::StartSelfFreeing(std::unique_ptr<TPostDownloadProduct> thread)
{
    if (!thread)
        return;
    TPostDownloadProduct* self = thread.release();
    // The released object deletes itself once its thread has finished.
    connect(self, &QThread::finished, self, &QObject::deleteLater);
    self->start();
}
