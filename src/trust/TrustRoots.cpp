#include "trust/TrustRoots.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// A root file bigger than this is no certificate bundle anyone meant.
constexpr qint64 MaxRootFileSize = 4 * 1024 * 1024;

} // namespace

X509StorePtr TrustRoots::Load()
{
    X509StorePtr store(X509_STORE_new());
    if (!store)
        return store;
    X509_STORE_set_default_paths(store.get());
    const QString folder = qEnvironmentVariable(FolderVariable);
    if (!folder.isEmpty())
        AddFolder(store.get(), folder);
    ERR_clear_error();
    return store;
}

std::shared_ptr<X509_STORE> TrustRoots::Shared()
{
    static QMutex mutex;
    static std::shared_ptr<X509_STORE> store;
    static QString storeFolder;
    const QString folder = qEnvironmentVariable(FolderVariable);
    const QMutexLocker lock(&mutex);
    if (!store || folder != storeFolder) {
        store = std::shared_ptr<X509_STORE>(Load().release(), X509_STORE_free);
        storeFolder = folder;
    }
    return store;
}

X509StorePtr TrustRoots::LoadFolderOnly(const QString& folder)
{
    X509StorePtr store(X509_STORE_new());
    if (store)
        AddFolder(store.get(), folder);
    ERR_clear_error();
    return store;
}

void TrustRoots::AddFolder(X509_STORE* store, const QString& folder)
{
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Readable, QDir::Name))
        AddFile(store, dir.filePath(name));
}

void TrustRoots::AddFile(X509_STORE* store, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxRootFileSize)
        return;
    const QByteArray bytes = file.readAll();
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    int added = 0;
    while (bio) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        X509_STORE_add_cert(store, cert.get());
        ++added;
    }
    if (added == 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        X509Ptr cert(d2i_X509(nullptr, &p, long(bytes.size())));
        if (cert)
            X509_STORE_add_cert(store, cert.get());
    }
}
