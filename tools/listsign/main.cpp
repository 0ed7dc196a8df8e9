// listsign: key pairs for signed product lists, and their detached signatures.
//   listsign keygen [--force] PRIVATE.pem PUBLIC.pem
//                                            a new Ed25519 key pair (the private file mode 0600);
//                                            an existing file is replaced only with --force
//   listsign sign PRIVATE.pem LIST [SIG] [--program NAME [--list NAME] --serial N (--expires TIME | --days N)]
//                                            SIG (default LIST.sig): base64 of the signature over LIST;
//                                            with --program, LIST's [Integrity] section is written first
//   listsign verify PUBLIC.pem LIST [SIG]    exit 0 when SIG holds for LIST under the key
#include "common/ListStamp.h"
#include "trust/ListSignature.h"
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Every file the tool reads is a regular file within these bounds: a pipe or a device is refused
// at once, never waited on or read without end. A list above the programs' own bound would be
// refused by them anyway; a key or a signature file is a few hundred bytes.
constexpr qint64 MaxListSize = 8 * 1024 * 1024;
constexpr qint64 MaxKeySize = 64 * 1024;
constexpr qint64 MaxSignatureSize = 4 * 1024;

int Usage()
{
    std::fputs("usage: listsign keygen [--force] PRIVATE.pem PUBLIC.pem\n"
               "       listsign sign PRIVATE.pem LIST [SIGNATURE]\n"
               "            [--program NAME [--list NAME] --serial N (--expires TIME | --days N)]\n"
               "       listsign verify PUBLIC.pem LIST [SIGNATURE]\n"
               "The signature file defaults to LIST.sig; it holds the Ed25519 signature in base64.\n"
               "keygen never replaces an existing key file unless --force is given.\n"
               "With --program, sign first writes the list's [Integrity] section: the program and list\n"
               "name it is for (--list defaults to LIST's file name), its serial, and its expiry as an\n"
               "ISO 8601 time or a number of days from now.\n",
               stderr);
    return 2;
}

int Fail(const QString& message)
{
    std::fprintf(stderr, "listsign: %s\n", message.toLocal8Bit().constData());
    return 1;
}

bool ReadFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    QString reason;
    if (!ReadRegularFile(path, maxBytes, bytes, reason)) {
        error = path + QStringLiteral(": ") + reason;
        return false;
    }
    return true;
}

// Written whole or not at all: a half-written key or signature is worse than none. The bytes go
// to a fresh file of a unique name beside `path` first; with `replace` it is renamed over `path`,
// otherwise it is linked to `path`, which fails when anything already stands there, even when it
// appeared after the caller looked.
bool WriteFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions, bool replace,
               QString& error)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || !file.setPermissions(permissions) || file.write(bytes) != bytes.size() || !file.flush()) {
        error = (file.fileName().isEmpty() ? path : file.fileName()) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    file.close();
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (replace ? ::rename(from.constData(), to.constData()) != 0 : ::link(from.constData(), to.constData()) != 0) {
        error = errno == EEXIST
            ? path + QStringLiteral(" exists; give --force to replace it")
            : QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Renamed: nothing is left to remove. Linked: the unique name goes when `file` does.
    file.setAutoRemove(!replace);
    return true;
}

// Whether anything stands at `path`: a file, a folder, a pipe, or a link (even a broken one).
bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

int KeyGen(const QString& privatePath, const QString& publicPath, bool force)
{
    // Both are looked at before either is written, so a refusal leaves neither changed.
    if (!force) {
        for (const QString& path : {privatePath, publicPath}) {
            if (Exists(path))
                return Fail(path + QStringLiteral(" exists; give --force to replace it"));
        }
    }
    QByteArray privatePem, publicPem;
    if (!ListSignature::MakeKeyPair(privatePem, publicPem))
        return Fail(QStringLiteral("no key pair could be made"));
    QString error;
    if (!WriteFile(privatePath, privatePem, QFile::ReadOwner | QFile::WriteOwner, force, error))
        return Fail(error);
    if (!WriteFile(publicPath, publicPem, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther,
                   force, error)) {
        // A private key without its public half is of no use; the one just made goes again.
        if (!force)
            QFile::remove(privatePath);
        return Fail(error);
    }
    return 0;
}

int Sign(const QString& privatePath, const QString& listPath, const QString& signaturePath, const TListStamp* stamp)
{
    QByteArray pem, list;
    QString error;
    if (!ReadFile(privatePath, MaxKeySize, pem, error) || !ReadFile(listPath, MaxListSize, list, error))
        return Fail(error);
    const EvpPkeyPtr key = ListSignature::ReadPrivateKey(pem, error);
    if (!key)
        return Fail(privatePath + QStringLiteral(": ") + error);
    if (stamp) {
        if (list.startsWith("\xFF\xFE") || list.startsWith("\xFE\xFF"))
            return Fail(listPath + QStringLiteral(": a UTF-16 list cannot be stamped; save it as UTF-8"));
        // The stamped list replaces the old one whole, with the old one's permissions.
        list = WithListStamp(list, *stamp);
        if (!WriteFile(listPath, list, QFileInfo(listPath).permissions(), true, error))
            return Fail(error);
    }
    const QByteArray signature = ListSignature::Sign(key.get(), list);
    if (signature.isEmpty())
        return Fail(QStringLiteral("the list could not be signed"));
    if (!WriteFile(signaturePath, signature.toBase64() + '\n',
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, true, error))
        return Fail(error);
    return 0;
}

int Verify(const QString& publicPath, const QString& listPath, const QString& signaturePath)
{
    QByteArray pem, list, signatureFile, signature;
    QString error;
    if (!ReadFile(publicPath, MaxKeySize, pem, error) || !ReadFile(listPath, MaxListSize, list, error)
        || !ReadFile(signaturePath, MaxSignatureSize, signatureFile, error))
        return Fail(error);
    const EvpPkeyPtr key = ListSignature::ReadPublicKey(pem, error);
    if (!key)
        return Fail(publicPath + QStringLiteral(": ") + error);
    if (!ListSignature::ReadSignatureFile(signatureFile, signature, error))
        return Fail(signaturePath + QStringLiteral(": ") + error);
    if (!ListSignature::Verify(key.get(), list, signature))
        return Fail(QStringLiteral("the signature does not hold for this list and key"));
    std::puts("signature holds");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const QString command = QString::fromLocal8Bit(argv[1]);
    const auto arg = [&](int i) { return QFile::decodeName(argv[i]); };
    if (command == QLatin1String("keygen")) {
        QStringList paths;
        bool force = false;
        for (int i = 2; i < argc; ++i) {
            if (arg(i) == QLatin1String("--force"))
                force = true;
            else if (arg(i).startsWith(QLatin1String("--")))
                return Usage();
            else
                paths << arg(i);
        }
        return paths.size() == 2 ? KeyGen(paths[0], paths[1], force) : Usage();
    }
    if (command == QLatin1String("sign") || command == QLatin1String("verify")) {
        QStringList paths;
        QString program, list, serial, expires, days;
        for (int i = 2; i < argc; ++i) {
            const QString a = arg(i);
            QString* option = nullptr;
            if (command == QLatin1String("sign")) {
                if (a == QLatin1String("--program"))
                    option = &program;
                else if (a == QLatin1String("--list"))
                    option = &list;
                else if (a == QLatin1String("--serial"))
                    option = &serial;
                else if (a == QLatin1String("--expires"))
                    option = &expires;
                else if (a == QLatin1String("--days"))
                    option = &days;
            }
            if (option) {
                if (++i >= argc)
                    return Usage();
                *option = arg(i);
            } else if (a.startsWith(QLatin1String("--"))) {
                return Usage();
            } else {
                paths << a;
            }
        }
        if (paths.size() != 2 && paths.size() != 3)
            return Usage();
        const QString signature = paths.size() == 3 ? paths[2] : paths[1] + QStringLiteral(".sig");
        if (command == QLatin1String("verify"))
            return Verify(paths[0], paths[1], signature);
        if (program.isEmpty()) {
            if (!list.isEmpty() || !serial.isEmpty() || !expires.isEmpty() || !days.isEmpty())
                return Fail(QStringLiteral("--list, --serial, --expires and --days go with --program"));
            return Sign(paths[0], paths[1], signature, nullptr);
        }
        TListStamp stamp;
        stamp.program = program;
        stamp.list = list.isEmpty() ? QFileInfo(paths[1]).fileName() : list;
        bool ok = false;
        stamp.serial = serial.toULongLong(&ok, 10);
        if (!ok || serial.startsWith(QLatin1Char('+')))
            return Fail(QStringLiteral("--serial needs a decimal number"));
        if (expires.isEmpty() == days.isEmpty())
            return Fail(QStringLiteral("give either --expires TIME or --days N"));
        if (!days.isEmpty()) {
            const int n = days.toInt(&ok);
            if (!ok || n <= 0)
                return Fail(QStringLiteral("--days needs a positive number"));
            stamp.expires = QDateTime::currentDateTimeUtc().addDays(n);
        } else {
            stamp.expires = QDateTime::fromString(expires, Qt::ISODate);
            if (!stamp.expires.isValid())
                return Fail(QStringLiteral("--expires needs an ISO 8601 time, for example 2027-01-31T00:00:00Z"));
        }
        return Sign(paths[0], paths[1], signature, &stamp);
    }
    return Usage();
}
