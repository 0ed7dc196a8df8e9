#pragma once
// A throw-away PKI made with the openssl command line in a folder of the test's own, and signing
// and verification with osslsigncode over it.
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QProcess;

class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // The osslsigncode the tests sign and compare with: NORVIK_OSSLSIGNCODE when set, else the
    // one on the PATH.
    static QString OsslSigncode();
    // Whether it has a time-stamp authority of its own (-TSA-certs, from 2.6 on). Without one
    // (Debian 12's 2.5) time-stamps come from a loopback authority: `openssl ts -reply` under
    // faketime, so they carry the same moment in the past.
    static bool OwnTimestampAuthority();
    // Its version as major * 100 + minor (2.5 is 205); 0 when it does not say.
    static int OsslSigncodeVersion();
    // One line naming the osslsigncode in use, its version, and how time-stamps are made.
    static QString ToolReport();

    // Unix time inside every test certificate's validity, and inside the expired signer's.
    static constexpr qint64 PastTime = 1590969600; // 2020-06-01
    // Unix time inside the future signer's validity, years from now.
    static constexpr qint64 FutureTime = 1938038400; // 2031-06-01

    // Prepares `folder` and makes the test root; false with Error() set on failure.
    bool Create(const QString& folder);
    // Makes the named certificate (and its issuers) when it does not exist yet.
    bool Ensure(const QString& name);
    QString Error() const { return m_error; }

    // Certificates by name, made on first use: "root", "intermediate", "signer", "chained" (issued
    // by the intermediate), "expired", "server" (TLS usage only), "tsa", "other-root",
    // "other-signer", "other-tsa", "tsa-noeku" (no extended key usage at all), "tsa-noncritical"
    // (time-stamping usage, not marked critical), "future-signer" (valid from 2030 only). The root
    // and the signer have RSA keys, the others EC keys.
    QString Cert(const QString& name) const { return m_folder + QStringLiteral("/") + name + QStringLiteral(".pem"); }
    QString Key(const QString& name) const { return m_folder + QStringLiteral("/") + name + QStringLiteral(".key"); }
    // The folder given to the verifier as extra roots: the test root in DER form.
    QString RootsFolder() const { return m_folder + QStringLiteral("/roots"); }
    // The same root as a PEM file, for osslsigncode.
    QString RootsPem() const { return Cert(QStringLiteral("root")); }

    struct SignOptions {
        QString signer = QStringLiteral("signer");
        QString hash = QStringLiteral("sha256");
        QString timestampAuthority; // empty: no time-stamp
        qint64 timestampTime = PastTime;
    };
    bool Sign(const QString& in, const QString& out, const SignOptions& options);
    // Whether `osslsigncode verify` accepts the file with the test root as its only root.
    bool OsslVerify(const QString& file, QString* output = nullptr);

    // How one test certificate is made.
    struct Definition;

    // Runs a tool with a bounded wait; its exit code, or -1 when it could not run or hung.
    static int Run(const QString& program, const QStringList& args, QString* output = nullptr);

private:
    bool MakeKey(const QString& name, bool rsa);
    bool Issue(const QString& name, const Definition& definition);
    bool Tool(const QString& program, const QStringList& args);
    // The URL of a loopback time-stamp authority signing as `name` at `time`, started on first use.
    QString TimestampUrl(const QString& name, qint64 time);

    std::map<QString, std::unique_ptr<QProcess>> m_authorities;
    std::map<QString, QString> m_authorityUrls;

    QString m_folder;
    QString m_error;
};
