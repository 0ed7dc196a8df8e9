/*
 * Builds a throw-away PKI with the openssl command line under one folder, and signs and verifies
 * images with osslsigncode over it. Create must run first: it sets the folder every path is built
 * from, writes the shared CA configuration, makes the root and exports it in DER form to the roots
 * folder. Ensure issues certificates on demand from a fixed table, issuers first; Issue makes the
 * key and request, then runs `openssl ca` inside the issuing CA's own database folder. Sign passes
 * the signer's chain to osslsigncode and time-stamps through either its own -TSA-certs or a
 * loopback authority process kept alive until destruction. Failures return false and leave their
 * reason in m_error.
 */
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Each single wait gets this bound, so a hung tool in Run can cost up to three of them: start,
// finish, then the wait after the kill.
constexpr int ToolTimeoutMs = 120000;

// One configuration serves every CA. `$dir` is ".", so Issue runs `openssl ca` from the CA's
// folder. The policy only requires a commonName, and copy_extensions = none means only the section
// named by -extensions ends up in a certificate.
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

[v3_tsa_noeku]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
authorityKeyIdentifier = keyid

[v3_tsa_noncritical]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = timeStamping
authorityKeyIdentifier = keyid
)";

// The loopback authority's answers, for `openssl ts -reply`.
const char TsaConfig[] = R"([tsa]
default_tsa = tsa_config

[tsa_config]
serial = ./tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha1
)";

} // namespace

TestPki::TestPki() = default;

TestPki::~TestPki()
{
    // Each loopback authority is killed and waited for, so no QProcess is destroyed while its
    // child still runs.
    for (auto& [name, process] : m_authorities) {
        process->kill();
        process->waitForFinished(ToolTimeoutMs);
    }
}

QString TestPki::OsslSigncode()
{
    // An empty value counts as unset.
    const QString given = qEnvironmentVariable("NORVIK_OSSLSIGNCODE");
    return given.isEmpty() ? QStringLiteral("osslsigncode") : given;
}

bool TestPki::OwnTimestampAuthority()
{
    // Probed once per test program and shared by every instance. Run merges the output channels,
    // so help text printed on stderr is searched as well.
    static const bool own = [] {
        QString usage;
        Run(OsslSigncode(), {QStringLiteral("--help")}, &usage);
        return usage.contains(QStringLiteral("-TSA-certs"));
    }();
    return own;
}

int TestPki::OsslSigncodeVersion()
{
    static const int version = [] {
        QString text;
        Run(OsslSigncode(), {QStringLiteral("-v")}, &text);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("osslsigncode (\\d+)\\.(\\d+)")).match(text);
        // "osslsigncode 2.5" gives 2 * 100 + 5 = 205 and "2.10" gives 210; with no match the value
        // is 0, which ToolReport shows as "0.0".
        return m.hasMatch() ? m.captured(1).toInt() * 100 + m.captured(2).toInt() : 0;
    }();
    return version;
}

QString TestPki::ToolReport()
{
    const int version = OsslSigncodeVersion();
    // 205 is shown as "2.5" through / 100 and % 100.
    return QStringLiteral("%1 (version %2.%3): %4; signed images are compared with its verify, except the cases "
                          "listed as not compared")
        .arg(OsslSigncode())
        .arg(version / 100)
        .arg(version % 100)
        .arg(OwnTimestampAuthority() ? QStringLiteral("time-stamps from its own authority (-TSA-certs)")
                                     : QStringLiteral("no -TSA-certs, time-stamps from a loopback authority (openssl ts -reply under faketime)"));
}

QString TestPki::TimestampUrl(const QString& name, qint64 time)
{
    // One authority per signer and time: it answers every request with the time it was started for.
    const QString key = name + QLatin1Char('@') + QString::number(time);
    // The key is, for example, "tsa@1590969600": a second request with the same name and time
    // reuses the running authority, while another time starts another process.
    if (const auto known = m_authorityUrls.find(key); known != m_authorityUrls.end())
        return known->second;
    // Without faketime this fails with an install hint in Error(), before any file is written or
    // process started.
    if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty()) {
        m_error = OsslSigncode() + QStringLiteral(" cannot time-stamp (no -TSA-certs) and faketime is missing: apt-get install faketime");
        return {};
    }
    const QString config = m_folder + QStringLiteral("/tsa.cnf");
    QFile file(config);
    // The configuration is written only when absent, and the length check excludes the array's
    // terminating NUL. When the file already exists it is never opened, so the close below does
    // nothing.
    if (!QFile::exists(config) && (!file.open(QIODevice::WriteOnly) || file.write(TsaConfig) != qint64(sizeof TsaConfig - 1))) {
        m_error = QStringLiteral("cannot write the time-stamp authority's configuration");
        return {};
    }
    file.close();
    auto process = std::make_unique<QProcess>();
    // `openssl ts` keeps its serial file relative to its working folder.
    process->setWorkingDirectory(m_folder);
    // Stderr goes to the test's own stderr, keeping stdout for the port line read next.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("python3"), {QStringLiteral(TSA_SERVER_PY), config, Cert(name), Key(name),
                                               QString::number(time), m_folder});
    const bool started = process->waitForStarted(ToolTimeoutMs) && process->waitForReadyRead(ToolTimeoutMs);
    const QString port = started ? QString::fromLatin1(process->readLine()).trimmed() : QString();
    if (port.isEmpty()) {
        m_error = QStringLiteral("the loopback time-stamp authority did not start");
        process->kill();
        process->waitForFinished(ToolTimeoutMs);
        return {};
    }
    // The process stays in the map until the destructor kills it.
    m_authorities[key] = std::move(process);
    return m_authorityUrls[key] = QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/");
}

// Without explicit dates a certificate is valid from 2019 through 2045, which covers PastTime.
struct TestPki::Definition {
    const char* name;
    const char* subject;
    const char* issuer; // empty for a self-signed root
    const char* extensions;
    bool rsa;
    const char* start = "20190101000000Z";
    const char* end = "20451231000000Z";
};

namespace {

const TestPki::Definition* FindDefinition(const QString& name)
{
    // Table order does not matter, because Ensure issues a certificate's issuer before the
    // certificate itself. An unknown name yields nullptr.
    static const TestPki::Definition definitions[] = {
        {"root", "Norvik Test Root", "", "v3_ca", true},
        {"intermediate", "Norvik Test Intermediate", "root", "v3_ca", false},
        {"signer", "Norvik Test Signer", "root", "v3_sign", true},
        {"chained", "Norvik Chained Signer", "intermediate", "v3_sign", false},
        {"expired", "Norvik Expired Signer", "root", "v3_sign", false, "20200101000000Z", "20210101000000Z"},
        {"server", "Norvik Server", "root", "v3_server", false},
        {"tsa", "Norvik Test TSA", "root", "v3_tsa", false},
        {"other-root", "Untrusted Root", "", "v3_ca", false},
        {"other-signer", "Untrusted Signer", "other-root", "v3_sign", false},
        {"other-tsa", "Untrusted TSA", "other-root", "v3_tsa", false},
        {"tsa-noeku", "Norvik TSA Without Usage", "root", "v3_tsa_noeku", false},
        {"tsa-noncritical", "Norvik TSA Non-critical", "root", "v3_tsa_noncritical", false},
        {"future-signer", "Norvik Future Signer", "root", "v3_sign", false, "20300101000000Z", "20451231000000Z"},
    };
    for (const auto& d : definitions)
        if (name == QLatin1String(d.name))
            return &d;
    return nullptr;
}

} // namespace

int TestPki::Run(const QString& program, const QStringList& args, QString* output)
{
    QProcess process;
    // Merged channels let the captured output hold both stdout and stderr, for error messages and
    // for the help-text probe.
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
    // A crash gives -1, so a leftover exit code is never taken for success.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool TestPki::Tool(const QString& program, const QStringList& args)
{
    QString output;
    if (Run(program, args, &output) == 0)
        return true;
    // The error holds the full command line followed by the tool's combined output.
    m_error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(":\n") + output;
    return false;
}

bool TestPki::MakeKey(const QString& name, bool rsa)
{
    // RSA 2048 or EC P-256, as the definition's rsa flag selects.
    const QStringList kind = rsa ? QStringList{QStringLiteral("RSA"), QStringLiteral("rsa_keygen_bits:2048")}
                                 : QStringList{QStringLiteral("EC"), QStringLiteral("ec_paramgen_curve:P-256")};
    return Tool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), kind[0],
                                            QStringLiteral("-pkeyopt"), kind[1], QStringLiteral("-out"), Key(name)});
}

bool TestPki::Ensure(const QString& name)
{
    // The certificate file's existence is the only test, so a certificate left in the same folder
    // is reused. A key without its certificate is made again.
    if (QFile::exists(Cert(name)))
        return true;
    const Definition* definition = FindDefinition(name);
    if (!definition) {
        m_error = QStringLiteral("no test certificate named ") + name;
        return false;
    }
    const QString issuer = QString::fromLatin1(definition->issuer);
    // Recursion walks up the chain: "chained" ensures "intermediate", which ensures "root"; a root
    // has an empty issuer and stops the walk.
    return (issuer.isEmpty() || Ensure(issuer)) && Issue(name, *definition);
}

// Issues `name` with `openssl ca`, which alone lets the validity start in the past. An empty
// `issuer` makes a self-signed root; each CA keeps its own database in a folder of its name.
bool TestPki::Issue(const QString& name, const Definition& definition)
{
    const QString issuer = QString::fromLatin1(definition.issuer);
    if (!MakeKey(name, definition.rsa))
        return false;
    // -subj supplies the request's only name, the commonName that policy_any requires.
    const QString csr = m_folder + QStringLiteral("/") + name + QStringLiteral(".csr");
    const QString config = m_folder + QStringLiteral("/ca.cnf");
    if (!Tool(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), config,
                                          QStringLiteral("-key"), Key(name), QStringLiteral("-subj"), QStringLiteral("/CN=") + QString::fromLatin1(definition.subject),
                                          QStringLiteral("-out"), csr}))
        return false;
    // A self-signed root uses its own name, so "db-root" holds the database for the root and for
    // everything the root issues.
    const QString caName = issuer.isEmpty() ? name : issuer;
    const QString caDir = m_folder + QStringLiteral("/db-") + caName;
    if (!QDir(caDir).exists()) {
        QDir().mkpath(caDir);
        // Opening index.txt creates it empty. The serial file starts at hex 1000, since `openssl
        // ca` reads serials as hex.
        QFile(caDir + QStringLiteral("/index.txt")).open(QIODevice::WriteOnly);
        QFile serial(caDir + QStringLiteral("/serial"));
        if (!serial.open(QIODevice::WriteOnly) || serial.write("1000\n") != 5)
            return false;
    }
    QStringList args{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"), QStringLiteral("-config"), config,
                     QStringLiteral("-name"), QStringLiteral("test_ca"), QStringLiteral("-in"), csr,
                     QStringLiteral("-out"), Cert(name), QStringLiteral("-startdate"), QString::fromLatin1(definition.start),
                     QStringLiteral("-enddate"), QString::fromLatin1(definition.end),
                     QStringLiteral("-extensions"), QString::fromLatin1(definition.extensions)};
    if (issuer.isEmpty())
        args << QStringLiteral("-selfsign") << QStringLiteral("-keyfile") << Key(name);
    else
        args << QStringLiteral("-cert") << Cert(issuer) << QStringLiteral("-keyfile") << Key(issuer);
    // `openssl ca` resolves "dir = ." against its working folder, so it runs in the CA's own.
    QProcess process;
    process.setWorkingDirectory(caDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    // A start failure also makes waitForFinished return false, and is reported through the same
    // path with whatever output was read.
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
    // Once per test program: which osslsigncode the comparisons ran against, and how.
    static const bool reported = [] {
        // Printed once per test program, because the static is initialised only once.
        std::printf("[ signing  ] %s\n", qPrintable(ToolReport()));
        std::fflush(stdout);
        return true;
    }();
    (void)reported;
    // The path is made absolute because Issue runs `openssl ca` from another working folder, where
    // relative key, certificate and request paths would not resolve.
    m_folder = QDir(folder).absolutePath();
    QDir().mkpath(RootsFolder());
    QFile config(m_folder + QStringLiteral("/ca.cnf"));
    // Rewritten on every Create, unlike the time-stamp authority's configuration.
    if (!config.open(QIODevice::WriteOnly) || config.write(Config) != qint64(sizeof Config - 1)) {
        m_error = QStringLiteral("cannot write the CA configuration");
        return false;
    }
    config.close();
    // The root goes into the roots folder as root.cer, in DER form.
    return Ensure(QStringLiteral("root"))
        && Tool(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), Cert(QStringLiteral("root")), QStringLiteral("-outform"),
                                            QStringLiteral("DER"), QStringLiteral("-out"), RootsFolder() + QStringLiteral("/root.cer")});
}

bool TestPki::Sign(const QString& in, const QString& out, const SignOptions& options)
{
    // The signer and any time-stamp authority are issued before osslsigncode runs.
    if (!Ensure(options.signer) || (!options.timestampAuthority.isEmpty() && !Ensure(options.timestampAuthority)))
        return false;
    // The signer's chain goes into the signature, as real signing tools do.
    QString certs = Cert(options.signer);
    // Only "chained" gets a chain file, its leaf PEM followed by the intermediate's. Every other
    // signer is passed as its leaf alone.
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
    // When osslsigncode has its own authority it signs the time-stamp itself at timestampTime;
    // otherwise it asks a loopback authority over HTTP.
    if (!options.timestampAuthority.isEmpty() && OwnTimestampAuthority()) {
        args << QStringLiteral("-TSA-certs") << Cert(options.timestampAuthority) << QStringLiteral("-TSA-key")
             << Key(options.timestampAuthority) << QStringLiteral("-TSA-time") << QString::number(options.timestampTime);
    } else if (!options.timestampAuthority.isEmpty()) {
        const QString url = TimestampUrl(options.timestampAuthority, options.timestampTime);
        if (url.isEmpty())
            return false;
        args << QStringLiteral("-ts") << url;
    }
    // The old output is removed so that a file from an earlier run cannot pass for this run's
    // result when signing fails.
    QFile::remove(out);
    return Tool(OsslSigncode(), args);
}

bool TestPki::OsslVerify(const QString& file, QString* output)
{
    // The test root PEM serves as both the signature's and the time-stamp's only trusted root, and
    // exit code 0 means accepted.
    return Run(OsslSigncode(), {QStringLiteral("verify"), QStringLiteral("-CAfile"), RootsPem(),
                                                QStringLiteral("-TSA-CAfile"), RootsPem(), QStringLiteral("-in"), file},
               output)
        == 0;
}
