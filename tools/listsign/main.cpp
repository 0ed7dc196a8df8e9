// listsign: key pairs for signed product lists, and their detached signatures.
//   listsign keygen PRIVATE.pem PUBLIC.pem   a new Ed25519 key pair (the private file mode 0600)
//   listsign sign PRIVATE.pem LIST [SIG]     SIG (default LIST.sig): base64 of the signature over LIST
//   listsign verify PUBLIC.pem LIST [SIG]    exit 0 when SIG holds for LIST under the key
#include "trust/ListSignature.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>

namespace {

int Usage()
{
    std::fputs("usage: listsign keygen PRIVATE.pem PUBLIC.pem\n"
               "       listsign sign PRIVATE.pem LIST [SIGNATURE]\n"
               "       listsign verify PUBLIC.pem LIST [SIGNATURE]\n"
               "The signature file defaults to LIST.sig; it holds the Ed25519 signature in base64.\n",
               stderr);
    return 2;
}

int Fail(const QString& message)
{
    std::fprintf(stderr, "listsign: %s\n", message.toLocal8Bit().constData());
    return 1;
}

bool ReadFile(const QString& path, QByteArray& bytes, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    bytes = file.readAll();
    return true;
}

// Written whole or not at all: a half-written key or signature is worse than none.
bool WriteFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions, QString& error)
{
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.setPermissions(permissions)
        || file.write(bytes) != bytes.size() || !file.flush()) {
        error = temporary + QStringLiteral(": ") + file.errorString();
        file.remove();
        return false;
    }
    file.close();
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        error = QStringLiteral("cannot rename %1 to %2").arg(temporary, path);
        QFile::remove(temporary);
        return false;
    }
    return true;
}

int KeyGen(const QString& privatePath, const QString& publicPath)
{
    QByteArray privatePem, publicPem;
    if (!ListSignature::MakeKeyPair(privatePem, publicPem))
        return Fail(QStringLiteral("no key pair could be made"));
    QString error;
    if (!WriteFile(privatePath, privatePem, QFile::ReadOwner | QFile::WriteOwner, error)
        || !WriteFile(publicPath, publicPem, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, error))
        return Fail(error);
    return 0;
}

int Sign(const QString& privatePath, const QString& listPath, const QString& signaturePath)
{
    QByteArray pem, list;
    QString error;
    if (!ReadFile(privatePath, pem, error) || !ReadFile(listPath, list, error))
        return Fail(error);
    const EvpPkeyPtr key = ListSignature::ReadPrivateKey(pem, error);
    if (!key)
        return Fail(privatePath + QStringLiteral(": ") + error);
    const QByteArray signature = ListSignature::Sign(key.get(), list);
    if (signature.isEmpty())
        return Fail(QStringLiteral("the list could not be signed"));
    if (!WriteFile(signaturePath, signature.toBase64() + '\n',
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, error))
        return Fail(error);
    return 0;
}

int Verify(const QString& publicPath, const QString& listPath, const QString& signaturePath)
{
    QByteArray pem, list, signatureFile, signature;
    QString error;
    if (!ReadFile(publicPath, pem, error) || !ReadFile(listPath, list, error) || !ReadFile(signaturePath, signatureFile, error))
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
    if (command == QLatin1String("keygen") && argc == 4)
        return KeyGen(arg(2), arg(3));
    if ((command == QLatin1String("sign") || command == QLatin1String("verify")) && (argc == 4 || argc == 5)) {
        const QString signature = argc == 5 ? arg(4) : arg(3) + QStringLiteral(".sig");
        return command == QLatin1String("sign") ? Sign(arg(2), arg(3), signature) : Verify(arg(2), arg(3), signature);
    }
    return Usage();
}
