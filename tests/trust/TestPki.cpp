#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

constexpr int ToolTimeoutMs = 120000;

const char Config[] = R"([ca]
default_ca = test_ca

[test_ca]
dir = .
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
copy_extensions = none

[policy_any]
commonName = supplied

[req]
distinguished_name = dn
prompt = no

[dn]
CN = unused

[v3_ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[v3_sign]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[v3_server]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
authorityKeyIdentifier = keyid

[v3_tsa]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
authorityKeyIdentifier = keyid
)";

const QString LongStart = QStringLiteral("20190101000000Z");
const QString LongEnd = QStringLiteral("20451231000000Z");

} // namespace

int TestPki::Run(const QString& program, const QStringList& args, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(ToolTimeoutMs))
        return -1;
    if (!process.waitForFinished(ToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(ToolTimeoutMs);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool TestPki::Tool(const QString& program, const QStringList& args)
{
    QString output;
    if (Run(program, args, &output) == 0)
        return true;
    m_error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(":\n") + output;
    return false;
}

bool TestPki::MakeKey(const QString& name)
{
    return Tool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                                            QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"),
                                            QStringLiteral("-out"), Key(name)});
}

// Issues `name` with `openssl ca`, which alone lets the validity start in the past. An empty
// `issuer` makes a self-signed root; each CA keeps its own database in a folder of its name.
bool TestPki::Issue(const QString& name, const QString& subject, const QString& issuer,
                    const QString& extensions, const QString& start, const QString& end)
{
    if (!MakeKey(name))
        return false;
    const QString csr = m_folder + QStringLiteral("/") + name + QStringLiteral(".csr");
    const QString config = m_folder + QStringLiteral("/ca.cnf");
    if (!Tool(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), config,
                                          QStringLiteral("-key"), Key(name), QStringLiteral("-subj"), QStringLiteral("/CN=") + subject,
                                          QStringLiteral("-out"), csr}))
        return false;
    const QString caName = issuer.isEmpty() ? name : issuer;
    const QString caDir = m_folder + QStringLiteral("/db-") + caName;
    if (!QDir(caDir).exists()) {
        QDir().mkpath(caDir);
        QFile(caDir + QStringLiteral("/index.txt")).open(QIODevice::WriteOnly);
        QFile serial(caDir + QStringLiteral("/serial"));
        if (!serial.open(QIODevice::WriteOnly) || serial.write("1000\n") != 5)
            return false;
    }
    QStringList args{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"), QStringLiteral("-config"), config,
                     QStringLiteral("-name"), QStringLiteral("test_ca"), QStringLiteral("-in"), csr,
                     QStringLiteral("-out"), Cert(name), QStringLiteral("-startdate"), start, QStringLiteral("-enddate"), end,
                     QStringLiteral("-extensions"), extensions};
    if (issuer.isEmpty())
        args << QStringLiteral("-selfsign") << QStringLiteral("-keyfile") << Key(name);
    else
        args << QStringLiteral("-cert") << Cert(issuer) << QStringLiteral("-keyfile") << Key(issuer);
    // `openssl ca` resolves "dir = ." against its working folder, so it runs in the CA's own.
    QProcess process;
    process.setWorkingDirectory(caDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForFinished(ToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(ToolTimeoutMs);
        m_error = QStringLiteral("openssl ca for ") + name + QStringLiteral(":\n") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool TestPki::Create(const QString& folder)
{
    m_folder = folder;
    QDir().mkpath(RootsFolder());
    QFile config(m_folder + QStringLiteral("/ca.cnf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(Config) != qint64(sizeof Config - 1)) {
        m_error = QStringLiteral("cannot write the CA configuration");
        return false;
    }
    config.close();
    const QString ca = QStringLiteral("v3_ca");
    const QString sign = QStringLiteral("v3_sign");
    const QString tsa = QStringLiteral("v3_tsa");
    const QString root = QStringLiteral("root");
    const QString other = QStringLiteral("other-root");
    return Issue(root, QStringLiteral("Norvik Test Root"), {}, ca, LongStart, LongEnd)
        && Issue(QStringLiteral("intermediate"), QStringLiteral("Norvik Test Intermediate"), root, ca, LongStart, LongEnd)
        && Issue(QStringLiteral("signer"), QStringLiteral("Norvik Test Signer"), root, sign, LongStart, LongEnd)
        && Issue(QStringLiteral("chained"), QStringLiteral("Norvik Chained Signer"), QStringLiteral("intermediate"), sign,
                 LongStart, LongEnd)
        && Issue(QStringLiteral("expired"), QStringLiteral("Norvik Expired Signer"), root, sign,
                 QStringLiteral("20200101000000Z"), QStringLiteral("20210101000000Z"))
        && Issue(QStringLiteral("server"), QStringLiteral("Norvik Server"), root, QStringLiteral("v3_server"), LongStart, LongEnd)
        && Issue(QStringLiteral("tsa"), QStringLiteral("Norvik Test TSA"), root, tsa, LongStart, LongEnd)
        && Issue(other, QStringLiteral("Untrusted Root"), {}, ca, LongStart, LongEnd)
        && Issue(QStringLiteral("other-signer"), QStringLiteral("Untrusted Signer"), other, sign, LongStart, LongEnd)
        && Issue(QStringLiteral("other-tsa"), QStringLiteral("Untrusted TSA"), other, tsa, LongStart, LongEnd)
        && Tool(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), Cert(root), QStringLiteral("-outform"),
                                            QStringLiteral("DER"), QStringLiteral("-out"), RootsFolder() + QStringLiteral("/root.cer")});
}

bool TestPki::Sign(const QString& in, const QString& out, const SignOptions& options)
{
    // The signer's chain goes into the signature, as real signing tools do.
    QString certs = Cert(options.signer);
    if (options.signer == QStringLiteral("chained")) {
        certs = m_folder + QStringLiteral("/chained-chain.pem");
        QFile chain(certs);
        QFile leaf(Cert(options.signer)), intermediate(Cert(QStringLiteral("intermediate")));
        if (!chain.open(QIODevice::WriteOnly) || !leaf.open(QIODevice::ReadOnly) || !intermediate.open(QIODevice::ReadOnly))
            return false;
        chain.write(leaf.readAll() + intermediate.readAll());
    }
    QStringList args{QStringLiteral("sign"), QStringLiteral("-certs"), certs, QStringLiteral("-key"), Key(options.signer),
                     QStringLiteral("-h"), options.hash, QStringLiteral("-in"), in, QStringLiteral("-out"), out};
    if (!options.timestampAuthority.isEmpty())
        args << QStringLiteral("-TSA-certs") << Cert(options.timestampAuthority) << QStringLiteral("-TSA-key")
             << Key(options.timestampAuthority) << QStringLiteral("-TSA-time") << QString::number(PastTime);
    QFile::remove(out);
    return Tool(QStringLiteral("osslsigncode"), args);
}

bool TestPki::OsslVerify(const QString& file, QString* output)
{
    return Run(QStringLiteral("osslsigncode"), {QStringLiteral("verify"), QStringLiteral("-CAfile"), RootsPem(),
                                                QStringLiteral("-TSA-CAfile"), RootsPem(), QStringLiteral("-in"), file},
               output)
        == 0;
}
