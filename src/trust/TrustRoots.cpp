#include "trust/TrustRoots.h"

#include "platform/Trace.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <atomic>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

std::atomic<TrustRoots::NoticeSink> g_sink{nullptr};

void Skipped(const QString& path, const QString& reason)
{
    const QString line = QStringLiteral("Trust root skipped: ") + path + QStringLiteral(": ") + reason;
    Trace(line);
    if (const TrustRoots::NoticeSink sink = g_sink.load())
        sink(line);
}

// The value of an environment variable, or `fallback` when it is unset or empty (as libcrypto
// treats them).
QString EnvironmentOr(const char* name, const char* fallback, bool& named)
{
    const QString value = qEnvironmentVariable(name);
    named = !value.isEmpty();
    return named ? value : QFile::decodeName(fallback);
}

// The names libcrypto's folder lookup opens: the subject hash and a sequence number. CRLs
// ("1a2b3c4d.r0") and everything else in such a folder (the bundle, the *.pem the links point
// to) are not roots of it.
bool IsHashedCertificateName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
    return pattern.match(name).hasMatch();
}

} // namespace

void TrustRoots::SetNoticeSink(NoticeSink sink)
{
    g_sink.store(sink);
}

X509StorePtr TrustRoots::Load()
{
    X509StorePtr store(X509_STORE_new());
    if (!store)
        return store;
    bool named = false;
    const QString file = EnvironmentOr(FileVariable, X509_get_default_cert_file(), named);
    AddFile(store.get(), file, named);
    const QString dirs = EnvironmentOr(DirVariable, X509_get_default_cert_dir(), named);
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        AddHashedFolder(store.get(), dir, named);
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
    static QStringList storeSources;
    const QStringList sources{qEnvironmentVariable(FolderVariable), qEnvironmentVariable(FileVariable),
                              qEnvironmentVariable(DirVariable)};
    {
        const QMutexLocker lock(&mutex);
        if (store && sources == storeSources)
            return store;
    }
    // Built outside the lock: callers whose store is current never wait for this one. Two callers
    // that both find the store stale each build one; the later keeps its own and installs it.
    std::shared_ptr<X509_STORE> fresh(Load().release(), X509_STORE_free);
    const QMutexLocker lock(&mutex);
    if (fresh) {
        store = fresh;
        storeSources = sources;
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
        AddFile(store, dir.filePath(name), true);
}

void TrustRoots::AddHashedFolder(X509_STORE* store, const QString& folder, bool named)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        if (named)
            Skipped(folder, QStringLiteral("the folder does not exist"));
        return;
    }
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (IsHashedCertificateName(name))
            AddFile(store, dir.filePath(name), true);
    }
}

// `named`: the file was named by the environment or found in a folder, so its absence is worth a
// line; libcrypto's default file may simply not be there.
void TrustRoots::AddFile(X509_STORE* store, const QString& path, bool named)
{
    QByteArray bytes;
    QString reason;
    if (!ReadRegularFile(path, MaxRootFileSize, bytes, reason)) {
        if (named || QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            Skipped(path, reason);
        return;
    }
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    int added = 0;
    while (bio) {
        X509Ptr cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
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
