#include "trust/TrustRoots.h"

#include "platform/Trace.h"
#include "trust/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

namespace {

void Skipped(const QString& path, const QString& reason)
{
    Trace(QStringLiteral("Trust root skipped: ") + path + QStringLiteral(": ") + reason);
}

// Why a root could not be opened, for the trace; stat() opens nothing, so it cannot block.
QString NotOpenedReason(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("cannot be read (a missing file or a broken link)");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a named pipe, not a regular file");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("a device, not a regular file");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder, not a regular file");
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("not a regular file");
    return QStringLiteral("cannot be opened for reading");
}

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
    {
        const QMutexLocker lock(&mutex);
        if (store && folder == storeFolder)
            return store;
    }
    // Built outside the lock: callers whose store is current never wait for this one. Two callers
    // that both find the store stale each build one; the later keeps its own and installs it.
    std::shared_ptr<X509_STORE> fresh(Load().release(), X509_STORE_free);
    const QMutexLocker lock(&mutex);
    if (fresh) {
        store = fresh;
        storeFolder = folder;
    }
    return fresh;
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
    if (!dir.exists()) {
        Skipped(folder, QStringLiteral("the folder does not exist"));
        return;
    }
    // Every entry, pipes and devices included: each one is judged as it is opened, never by a
    // listing that a swapped link could outrun.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        AddFile(store, dir.filePath(name));
}

void TrustRoots::AddFile(X509_STORE* store, const QString& path)
{
    QFile file;
    if (!OpenRegularFile(file, path)) {
        Skipped(path, NotOpenedReason(path));
        return;
    }
    // One byte past the limit tells an oversized file apart; a file growing while it is read
    // cannot make this read more.
    const QByteArray bytes = file.read(MaxRootFileSize + 1);
    if (bytes.size() > MaxRootFileSize) {
        Skipped(path, QStringLiteral("larger than %1 bytes").arg(MaxRootFileSize));
        return;
    }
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
        if (cert) {
            X509_STORE_add_cert(store, cert.get());
            ++added;
        }
    }
    if (added == 0)
        Skipped(path, QStringLiteral("holds no certificate"));
    ERR_clear_error();
}
