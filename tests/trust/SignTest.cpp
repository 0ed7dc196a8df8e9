#include "PeWriter.h"
#include "SignatureEditor.h"
#include "TestPki.h"
#include "support/TestEnv.h"
#include "support/TraceCapture.h"
#include "trust/AuthenticodeVerifier.h"
#include "trust/MemoryByteSource.h"
#include "trust/PeCheck.h"
#include "trust/Sign.h"
#include "trust/TrustRoots.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QFile>
#include <QFileInfo>
#include <iostream>
#include <QProcess>
#include <QtEndian>
#include <future>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One PKI per test process: making keys is the slow part, and every case shares them.
class TrustFixture {
public:
    static TrustFixture& Get()
    {
        static TrustFixture fixture;
        return fixture;
    }
    bool Ready() const { return m_ready; }
    QString Error() const { return pki.Error(); }
    QString Path(const QString& name) const { return m_dir.path() + QStringLiteral("/") + name; }

    // A signed image of `spec`, read back into memory.
    QByteArray Signed(const QString& name, const PeSpec& spec, const TestPki::SignOptions& options = {})
    {
        const QString in = Path(name + QStringLiteral(".in"));
        const QString out = Path(name);
        if (!TestFolders::WriteAll(in, WritePe(spec)) || !pki.Sign(in, out, options))
            return {};
        return TestFolders::ReadAll(out);
    }

    TestPki pki;

private:
    TrustFixture() { m_ready = m_dir.isValid() && pki.Create(m_dir.path() + QStringLiteral("/pki")); }
    QTemporaryDir m_dir;
    bool m_ready = false;
};

class TrustTestBase {
protected:
    TrustFixture& fixture = TrustFixture::Get();
    ScopedEnv env;

    void UseTestRoots() { env.Set(TrustRoots::FolderVariable, fixture.pki.RootsFolder()); }
};

// What happens to the image between signing and checking. The table changes touch nothing the
// signature covers, so a verifier that reads only the first entry would still answer true.
enum class Change {
    None,
    Unsigned,
    CodeByte,
    HeaderByte,
    ChecksumField,
    AttributeCertificateInToken, // as some time-stamp authorities ship their tokens
    EntryAfter64,                // a second entry of 64 bytes after the signature
    EntryAfter8MiB,
    EntryBefore64,               // an X.509 entry in front of the signature
    EntryBefore8MiB,
    BytesInsideEntry,            // the signature's own entry goes on past its DER
    PaddingAfterEntry,           // alignment padding not counted in the entry's length
    ZeroPaddingEight,
    NonZeroPadding,
    DataAfterTable,
    CounterSignature,            // an older PKCS#9 counter-signature by the case's authority
    TimeStampToken,              // an RFC 3161 token by the case's authority, made by the test
};

struct SignCase {
    const char* name;
    PeSpec pe;
    TestPki::SignOptions sign;
    Change change;
    bool expected;
    // osslsigncode decodes the signature from the front of its entry and ignores the bytes after
    // it; where that makes it accept what this verifier refuses, the README lists the difference.
    bool osslsigncodeAgrees = true;
    // The oldest osslsigncode (major * 100 + minor) whose verify this case is compared with. Older
    // ones (Debian 12 has 2.5) answer otherwise here: 2.5 refuses padding after the entry, does not
    // reliably accept a time-stamp token that carries an attribute certificate, and refuses bytes after the DER.
    int comparedFrom = 0;
};
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

// Whether the installed osslsigncode's verify is one this case is compared with; says so when not.
bool ComparedWithTool(const SignCase& c)
{
    const int version = TestPki::OsslSigncodeVersion();
    if (version >= c.comparedFrom)
        return true;
    std::printf("[ not compared ] %s: osslsigncode %d.%d answers otherwise here; compared from %d.%d on\n", c.name,
                version / 100, version % 100, c.comparedFrom / 100, c.comparedFrom % 100);
    return false;
}


TestPki::SignOptions By(const char* signer, const char* hash = "sha256", const char* tsa = "",
                        qint64 stampTime = TestPki::PastTime)
{
    return {QString::fromLatin1(signer), QString::fromLatin1(hash), QString::fromLatin1(tsa), stampTime};
}

const PeSpec Exe32{};
const PeSpec Exe64{.pe32Plus = true};
const PeSpec Dll32{.dll = true};
const PeSpec Dll64{.pe32Plus = true, .dll = true};

const SignCase SignCases[] = {
    {"UnsignedExe", Exe32, By("signer"), Change::Unsigned, false},
    {"Exe32Sha256", Exe32, By("signer"), Change::None, true},
    {"Exe32Sha1", Exe32, By("signer", "sha1"), Change::None, true},
    {"Exe64Sha256", Exe64, By("signer"), Change::None, true},
    {"Exe64Sha1", Exe64, By("signer", "sha1"), Change::None, true},
    {"Dll32Sha256", Dll32, By("signer"), Change::None, true},
    {"Dll32Sha1", Dll32, By("signer", "sha1"), Change::None, true},
    {"Dll64Sha256", Dll64, By("signer"), Change::None, true},
    {"Dll64Sha1", Dll64, By("signer", "sha1"), Change::None, true},
    {"Exe64Sha512", Exe64, By("signer", "sha512"), Change::None, true},
    {"ThroughIntermediate", Exe32, By("chained"), Change::None, true},
    {"CodeByteChanged", Exe32, By("signer"), Change::CodeByte, false},
    {"CodeByteChanged64", Dll64, By("signer", "sha1"), Change::CodeByte, false},
    {"HeaderByteChanged", Exe64, By("signer"), Change::HeaderByte, false},
    // The checksum is left out of the digest, so tools may fix it up after signing.
    {"ChecksumChanged", Exe32, By("signer"), Change::ChecksumField, true},
    {"UntrustedCa", Exe32, By("other-signer"), Change::None, false},
    {"ExpiredNoTimestamp", Exe32, By("expired"), Change::None, false},
    {"ExpiredTimestampedWhileValid", Exe32, By("expired", "sha256", "tsa"), Change::None, true},
    {"TimestampedSha1", Exe64, By("signer", "sha1", "tsa"), Change::None, true},
    // A time-stamp that does not verify is ignored: the signer still counts as it stands today.
    {"TimestampFromUntrustedTsa", Exe32, By("signer", "sha256", "other-tsa"), Change::None, true},
    {"ExpiredTimestampFromUntrustedTsa", Exe32, By("expired", "sha256", "other-tsa"), Change::None, false},
    {"TimestampedThenChanged", Exe32, By("expired", "sha256", "tsa"), Change::CodeByte, false},
    {"ServerCertificate", Exe32, By("server"), Change::None, false},
    {"ExpiredTimestampWithAttributeCertificate", Exe32, By("expired", "sha256", "tsa"),
     Change::AttributeCertificateInToken, true, true, 209},
    {"ExpiredTimestampWithAttributeCertificateSha1", Exe64, By("expired", "sha1", "tsa"),
     Change::AttributeCertificateInToken, true, true, 209},
    {"EntryAfterSignature64", Exe32, By("signer"), Change::EntryAfter64, false},
    {"EntryAfterSignature8MiB", Exe64, By("signer"), Change::EntryAfter8MiB, false},
    {"EntryBeforeSignature64", Exe32, By("signer"), Change::EntryBefore64, false},
    {"EntryBeforeSignature8MiB", Dll32, By("signer"), Change::EntryBefore8MiB, false},
    {"BytesAfterSignatureInsideEntry", Exe32, By("signer"), Change::BytesInsideEntry, false, false, 209},
    {"PaddingAfterEntry", Exe32, By("signer"), Change::PaddingAfterEntry, true, true, 209},
    {"PaddingAfterEntry64", Dll64, By("signer", "sha1"), Change::PaddingAfterEntry, true, true, 209},
    {"ZeroPaddingEight", Exe32, By("signer"), Change::ZeroPaddingEight, false, false},
    {"NonZeroPadding", Exe32, By("signer"), Change::NonZeroPadding, false, false},
    {"DataAfterTable", Exe32, By("signer"), Change::DataAfterTable, false},
    // The authority's certificate must be issued for time-stamping. One without any extended key
    // usage vouches for nothing: the signer is judged as it stands today. osslsigncode takes the
    // token of such an authority and judges the expired signer at its moment (it trusts it).
    // osslsigncode cannot make such tokens, so the test makes them. 2.5 says "Invalid signature" for
    // the signatures the test edits this way, or not reliably, so those are compared from 2.9 on.
    {"ExpiredTokenMadeByTest", Exe32, By("expired", "sha256", "tsa"), Change::TimeStampToken, true, true, 209},
    {"ExpiredTokenFromTsaWithoutUsage", Exe32, By("expired", "sha256", "tsa-noeku"), Change::TimeStampToken, false, false, 209},
    {"TokenFromTsaWithoutUsage", Exe32, By("signer", "sha256", "tsa-noeku"), Change::TimeStampToken, true, true, 209},
    {"ExpiredTokenFromTsaNonCriticalUsage", Exe32, By("expired", "sha256", "tsa-noncritical"), Change::TimeStampToken, true, true, 209},
    // A time-stamp later than now is no evidence; the chain is judged now, when the future signer
    // is not valid yet. osslsigncode judges it at the time-stamp's moment and trusts it.
    {"FutureSignerFutureTimestamp", Exe32, By("future-signer", "sha256", "tsa", TestPki::FutureTime), Change::None, false, false},
    {"SignerWithFutureTimestamp", Exe32, By("signer", "sha256", "tsa", TestPki::FutureTime), Change::None, true},
    {"FutureSignerNoTimestamp", Exe32, By("future-signer"), Change::None, false},
    // The same rules for counter-signatures; osslsigncode trusts both refused ones.
    {"ExpiredCounterSigned", Exe32, By("expired", "sha256", "tsa"), Change::CounterSignature, true, true, 209},
    {"ExpiredCounterSignedWithoutUsage", Exe32, By("expired", "sha256", "tsa-noeku"), Change::CounterSignature, false, false, 209},
    {"FutureSignerCounterSignedInFuture", Exe32, By("future-signer", "sha256", "tsa", TestPki::FutureTime),
     Change::CounterSignature, false, false, 209},
};

// A run of bytes no one signed, as an entry of the table.
QByteArray Filler(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 2654435761u) >> 11);
    return bytes;
}

// Applies a table change; empty when the image could not be taken apart.
QByteArray ChangeTable(const QByteArray& image, bool pe32Plus, Change change)
{
    const SignatureEditor editor(image, pe32Plus);
    if (!editor.IsValid())
        return {};
    const QByteArray der = editor.SignedData();
    const QByteArray signature = SignatureEditor::AlignTo8(SignatureEditor::Entry(der));
    // The DER and `count` bytes of `fill`, all counted in the entry's length.
    const auto padded = [&](int count, char fill) {
        QByteArray entry = SignatureEditor::Entry(der, 2, count);
        entry.replace(entry.size() - count, count, QByteArray(count, fill));
        return entry;
    };
    const int alignment = int((8 - der.size() % 8) % 8);
    switch (change) {
    case Change::AttributeCertificateInToken: {
        const QByteArray edited = SignatureEditor::WithAttributeCertificateInToken(der);
        return edited.isEmpty() ? QByteArray() : editor.WithTable(SignatureEditor::AlignTo8(SignatureEditor::Entry(edited)));
    }
    case Change::EntryAfter64:
        return editor.WithTable(signature + SignatureEditor::Entry(Filler(56)));
    case Change::EntryAfter8MiB:
        return editor.WithTable(signature + SignatureEditor::Entry(Filler(8 * 1024 * 1024 - 8)));
    case Change::EntryBefore64:
        return editor.WithTable(SignatureEditor::Entry(Filler(56), 1) + signature);
    case Change::EntryBefore8MiB:
        return editor.WithTable(SignatureEditor::Entry(Filler(8 * 1024 * 1024 - 8), 1) + signature);
    case Change::BytesInsideEntry:
        return editor.WithTable(SignatureEditor::AlignTo8(SignatureEditor::Entry(der + Filler(16))));
    case Change::PaddingAfterEntry:
        return editor.WithTable(SignatureEditor::Entry(der) + QByteArray(alignment, '\0'));
    case Change::ZeroPaddingEight:
        return editor.WithTable(padded(alignment + 8, 0));
    case Change::NonZeroPadding:
        return editor.WithTable(padded(alignment == 0 ? 8 : alignment, char(0xff)));
    case Change::DataAfterTable:
        return image + QByteArray(8, '\0');
    default:
        return image;
    }
}

// Makes the case's image and writes it into `folder`; its path, or empty with a failure noted.
QString MakeCaseFile(TrustFixture& fixture, const SignCase& c, const QString& folder)
{
    TestPki::SignOptions sign = c.sign;
    if (c.change == Change::CounterSignature || c.change == Change::TimeStampToken)
        sign.timestampAuthority.clear();
    QByteArray image = c.change == Change::Unsigned ? WritePe(c.pe) : fixture.Signed(QString::fromLatin1(c.name), c.pe, sign);
    EXPECT_FALSE(image.isEmpty()) << c.name << ": " << fixture.Error().toStdString();
    if (image.isEmpty())
        return {};
    const int checksum = PeHeaderOffset + 24 + 64;
    switch (c.change) {
    case Change::None:
    case Change::Unsigned:
        break;
    case Change::CodeByte:
        image[PeFirstSectionData + 100] = char(image[PeFirstSectionData + 100] ^ 0x01);
        break;
    case Change::HeaderByte:
        image[PeFirstSectionData - 8] = char(image[PeFirstSectionData - 8] ^ 0x80);
        break;
    case Change::ChecksumField:
        qToLittleEndian<quint32>(qFromLittleEndian<quint32>(image.constData() + checksum) + 0x1234,
                                 image.data() + checksum);
        break;
    case Change::CounterSignature:
    case Change::TimeStampToken: {
        const SignatureEditor editor(image, c.pe.pe32Plus);
        const QString tsa = c.sign.timestampAuthority;
        const auto add = c.change == Change::CounterSignature ? &SignatureEditor::WithCounterSignature
                                                              : &SignatureEditor::WithTimeStampToken;
        const QByteArray edited = editor.IsValid() && fixture.pki.Ensure(tsa)
            ? add(editor.SignedData(), fixture.pki.Cert(tsa), fixture.pki.Key(tsa), c.sign.timestampTime)
            : QByteArray();
        EXPECT_FALSE(edited.isEmpty()) << c.name << ": no time-stamp could be added";
        if (edited.isEmpty())
            return {};
        image = editor.WithTable(SignatureEditor::AlignTo8(SignatureEditor::Entry(edited)));
        break;
    }
    default:
        image = ChangeTable(image, c.pe.pe32Plus, c.change);
        EXPECT_FALSE(image.isEmpty()) << c.name << ": the signature could not be edited";
        if (image.isEmpty())
            return {};
    }
    const QString path = folder + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".exe");
    EXPECT_TRUE(TestFolders::WriteAll(path, image));
    return path;
}

class SignTest : public TrustTestBase, public ::testing::TestWithParam<SignCase> {};

TEST_P(SignTest, AgreesWithOsslsigncode)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const SignCase& c = GetParam();
    const QString path = MakeCaseFile(fixture, c, fixture.Path(QStringLiteral("cases")));
    ASSERT_FALSE(path.isEmpty());

    UseTestRoots();
    EXPECT_EQ(IsFileTrusted(path), c.expected);
    QString output;
    if (ComparedWithTool(c)) {
        EXPECT_EQ(fixture.pki.OsslVerify(path, &output), c.osslsigncodeAgrees ? c.expected : !c.expected)
            << output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Images, SignTest, ::testing::ValuesIn(SignCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hostile changes to a correctly signed image; every one must be refused, none may crash.
struct HostileCase {
    const char* name;
    void (*change)(QByteArray& image, qint64 tableOffset, int securityEntry);
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }


void PutU32(QByteArray& image, qint64 at, quint32 value)
{
    qToLittleEndian(value, image.data() + at);
}

const HostileCase HostileCases[] = {
    {"TableTruncated", [](QByteArray& b, qint64, int) { b.chop(100); }},
    {"TableGarbage",
     [](QByteArray& b, qint64 t, int) {
         for (qint64 i = t + 8; i < b.size(); ++i)
             b[i] = char((i * 2654435761u) >> 13);
     }},
    {"EntryLengthZero", [](QByteArray& b, qint64 t, int) { PutU32(b, t, 0); }},
    {"EntryLengthHeaderOnly", [](QByteArray& b, qint64 t, int) { PutU32(b, t, 8); }},
    {"EntryLengthPastTable", [](QByteArray& b, qint64 t, int) { PutU32(b, t, quint32(b.size() - t + 8)); }},
    {"EntryLengthHuge", [](QByteArray& b, qint64 t, int) { PutU32(b, t, 0xFFFFFFF8u); }},
    {"EntryNotSignedData", [](QByteArray& b, qint64 t, int) { b[t + 6] = 1; }},
    {"EntryOldRevision", [](QByteArray& b, qint64 t, int) { b[t + 5] = 1; }},
    {"SignedDataCut",
     [](QByteArray& b, qint64 t, int) {
         for (qint64 i = t + (b.size() - t) / 2; i < b.size(); ++i)
             b[i] = 0;
     }},
    {"SignedDataLengthLie", [](QByteArray& b, qint64 t, int) { b[t + 10] = char(0x7f); }},
    {"DirectoryPastEnd", [](QByteArray& b, qint64, int s) { PutU32(b, s, quint32(b.size() + 16)); }},
    {"DirectoryInsideHeaders",
     [](QByteArray& b, qint64, int s) {
         PutU32(b, s, 0x40);
         PutU32(b, s + 4, quint32(b.size() - 0x40));
     }},
    {"DirectorySizeHuge", [](QByteArray& b, qint64, int s) { PutU32(b, s + 4, 0xFFFFFFFFu); }},
    {"DirectorySizeTiny",
     [](QByteArray& b, qint64 t, int s) {
         b.truncate(t + 4);
         PutU32(b, s + 4, 4);
     }},
    {"TooFewDirectories", [](QByteArray& b, qint64, int) { PutU32(b, PeHeaderOffset + 24 + 92, 4); }},
    {"UnknownOptionalHeader", [](QByteArray& b, qint64, int) { b[PeHeaderOffset + 24] = 0x07; }},
    {"HeaderOffsetPastEnd", [](QByteArray& b, qint64, int) { PutU32(b, 0x3c, 0x7FFFFFF0u); }},
};

class HostileImageTest : public TrustTestBase, public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImageTest, IsRefused)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    QByteArray image = fixture.Signed(QStringLiteral("hostile.exe"), Exe32);
    ASSERT_FALSE(image.isEmpty()) << fixture.Error().toStdString();
    const int securityEntry = PeSecurityEntryOffset(false);
    const qint64 tableOffset = qFromLittleEndian<quint32>(image.constData() + securityEntry);
    GetParam().change(image, tableOffset, securityEntry);
    const QString path = fixture.Path(QStringLiteral("hostile-changed.exe"));
    ASSERT_TRUE(TestFolders::WriteAll(path, image));
    UseTestRoots();
    EXPECT_FALSE(IsFileTrusted(path));
}

INSTANTIATE_TEST_SUITE_P(Changes, HostileImageTest, ::testing::ValuesIn(HostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ImageDigestTest : public TrustTestBase, public ::testing::Test {};

// Every byte in front of the certificate table is covered, except the checksum field: flipping
// any other one breaks the signature. The security directory entry moves the table, so it fails
// too, though for another reason.
TEST_F(ImageDigestTest, EveryCoveredByteMatters)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const QByteArray image = fixture.Signed(QStringLiteral("digest.exe"), Exe64);
    ASSERT_FALSE(image.isEmpty());
    const X509StorePtr roots = TrustRoots::LoadFolderOnly(fixture.pki.RootsFolder());
    const AuthenticodeVerifier verifier(roots.get());
    ASSERT_TRUE(verifier.Verify(MemoryByteSource(image)).trusted);

    const int checksum = PeHeaderOffset + 24 + 64;
    const qint64 tableOffset = qFromLittleEndian<quint32>(image.constData() + PeSecurityEntryOffset(true));
    for (qint64 i = 0; i < tableOffset; i += (i < PeFirstSectionData ? 1 : 13)) {
        QByteArray changed = image;
        changed[i] = char(changed[i] ^ 0x10);
        const bool inChecksum = i >= checksum && i < checksum + 4;
        EXPECT_EQ(verifier.Verify(MemoryByteSource(changed)).trusted, inChecksum) << "byte " << i;
    }
}

// Cutting the file anywhere leaves nothing that verifies, and nothing that reads past the end.
TEST_F(ImageDigestTest, EveryTruncationIsRefused)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const QByteArray image = fixture.Signed(QStringLiteral("cut.exe"), Dll32);
    ASSERT_FALSE(image.isEmpty());
    const X509StorePtr roots = TrustRoots::LoadFolderOnly(fixture.pki.RootsFolder());
    const AuthenticodeVerifier verifier(roots.get());
    for (qsizetype length = 0; length < image.size(); length += (length < 512 ? 1 : 17)) {
        // A copy of exactly `length` bytes, so any read beyond it is caught by the sanitizers.
        const QByteArray cut(image.constData(), length);
        EXPECT_FALSE(verifier.Verify(MemoryByteSource(cut)).trusted) << "length " << length;
    }
}

class TrustRootsTest : public TrustTestBase, public ::testing::Test {};

TEST_F(TrustRootsTest, FolderMayHoldPemBundles)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const QString path = fixture.Path(QStringLiteral("bundle.exe"));
    ASSERT_TRUE(TestFolders::WriteAll(path, fixture.Signed(QStringLiteral("bundle.exe"), Exe32)));
    ASSERT_TRUE(fixture.pki.Ensure(QStringLiteral("other-root"))) << fixture.Error().toStdString();
    const QString folder = fixture.Path(QStringLiteral("bundle-roots"));
    ASSERT_TRUE(TestFolders::WriteAll(folder + QStringLiteral("/bundle.pem"),
                                      TestFolders::ReadAll(fixture.pki.Cert(QStringLiteral("other-root")))
                                          + TestFolders::ReadAll(fixture.pki.Cert(QStringLiteral("root")))));
    env.Set(TrustRoots::FolderVariable, folder);
    EXPECT_TRUE(IsFileTrusted(path));
}

TEST_F(TrustRootsTest, TestRootIsNotTrustedWithoutTheFolder)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const QString path = fixture.Path(QStringLiteral("nofolder.exe"));
    ASSERT_TRUE(TestFolders::WriteAll(path, fixture.Signed(QStringLiteral("nofolder.exe"), Exe32)));
    env.Unset(TrustRoots::FolderVariable);
    EXPECT_FALSE(IsFileTrusted(path));
    env.Set(TrustRoots::FolderVariable, fixture.Path(QStringLiteral("no-such-folder")));
    EXPECT_FALSE(IsFileTrusted(path));
}

// Without any variable the system's roots still count: libcrypto's default file and the hashed
// names of its default folder, now read by our loader. The store holds at least every certificate
// libcrypto's own loading of that file finds.
TEST_F(TrustRootsTest, SystemRootsAreReadWithoutTheVariables)
{
    if (!QFileInfo(QFile::decodeName(X509_get_default_cert_file())).isFile())
        GTEST_SKIP() << "no system certificate file at " << X509_get_default_cert_file();
    env.Unset(TrustRoots::FileVariable);
    env.Unset(TrustRoots::DirVariable);
    env.Unset(TrustRoots::FolderVariable);
    QElapsedTimer timer;
    timer.start();
    const X509StorePtr ours = TrustRoots::Load();
    const qint64 oursMs = timer.restart();
    ASSERT_TRUE(ours);
    X509StorePtr theirs(X509_STORE_new());
    ASSERT_TRUE(theirs);
    X509_STORE_set_default_paths(theirs.get());
    const qint64 theirsMs = timer.elapsed();
    const int oursCount = sk_X509_OBJECT_num(X509_STORE_get0_objects(ours.get()));
    const int theirsCount = sk_X509_OBJECT_num(X509_STORE_get0_objects(theirs.get()));
    std::cout << "[ measured ] system roots: " << oursCount << " read in " << oursMs
              << " ms; libcrypto's default paths " << theirsCount << " up front in " << theirsMs << " ms\n";
    EXPECT_GT(theirsCount, 0);
    EXPECT_GE(oursCount, theirsCount);
}

TEST_F(TrustRootsTest, MissingFileIsNotTrusted)
{
    UseTestRoots();
    EXPECT_FALSE(IsFileTrusted(fixture.Path(QStringLiteral("absent.exe"))));
}

// The command-line tool over the whole set of cases: one line per file, and the same answers as
// osslsigncode except where the README lists a deliberate difference.
class TrustCheckToolTest : public TrustTestBase, public ::testing::Test {};

TEST_F(TrustCheckToolTest, AgreesWithOsslsigncodeOverTheCorpus)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const QString folder = fixture.Path(QStringLiteral("corpus"));
    QStringList files;
    std::vector<const SignCase*> cases;
    for (const SignCase& c : SignCases) {
        const QString path = MakeCaseFile(fixture, c, folder);
        ASSERT_FALSE(path.isEmpty());
        files << path;
        cases.push_back(&c);
    }
    UseTestRoots();
    QProcess tool;
    tool.start(QStringLiteral(TRUSTCHECK_PATH), files);
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), files.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const SignCase& c = *cases[size_t(i)];
        const QStringList columns = lines[i].split(QLatin1Char('\t'));
        ASSERT_EQ(columns.size(), 4) << lines[i].toStdString();
        EXPECT_EQ(columns[0], files[i]);
        EXPECT_EQ(columns[1], QString::number(CheckValidPE(files[i]))) << c.name;
        EXPECT_EQ(columns[2], c.expected ? QStringLiteral("true") : QStringLiteral("false")) << c.name;
        EXPECT_FALSE(columns[3].isEmpty()) << c.name;
        QString output;
        if (!ComparedWithTool(c))
            continue;
        const bool ossl = fixture.pki.OsslVerify(files[i], &output);
        EXPECT_EQ(columns[2] == QStringLiteral("true"), c.osslsigncodeAgrees ? ossl : !ossl)
            << c.name << ": " << lines[i].toStdString() << "\n" << output.toStdString();
    }
}

TEST_F(TrustCheckToolTest, ReasonTellsTheMomentOfTheChain)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const QString stamped = fixture.Path(QStringLiteral("reason-stamped.exe"));
    const QString plain = fixture.Path(QStringLiteral("reason-plain.exe"));
    ASSERT_TRUE(TestFolders::WriteAll(stamped, fixture.Signed(QStringLiteral("reason-stamped.exe"), Exe32, By("expired", "sha256", "tsa"))));
    ASSERT_TRUE(TestFolders::WriteAll(plain, fixture.Signed(QStringLiteral("reason-plain.exe"), Exe32)));
    UseTestRoots();
    EXPECT_EQ(CheckFileTrust(stamped).reason.toStdString(), "signature holds, chain checked at the time-stamp 2020-06-01T00:00:00Z");
    EXPECT_EQ(CheckFileTrust(plain).reason.toStdString(), "signature holds, chain checked now");
    EXPECT_EQ(CheckFileTrust(fixture.Path(QStringLiteral("absent.exe"))).reason.toStdString(),
              "cannot be opened as a regular file");
}

// Things that are not regular files are refused at once: a pipe without a writer used to hold
// both checks in the open call for as long as no one wrote to it.
enum class NotRegular { NamedPipe, LinkToNamedPipe, Device, Folder };

class NotRegularFileTest : public ::testing::TestWithParam<NotRegular> {};

TEST_P(NotRegularFileTest, BothChecksAnswerNo)
{
    TestFolders folder;
    const QString pipe = folder.Path(QStringLiteral("pipe.exe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QString path;
    switch (GetParam()) {
    case NotRegular::NamedPipe: path = pipe; break;
    case NotRegular::LinkToNamedPipe:
        path = folder.Path(QStringLiteral("link.exe"));
        ASSERT_TRUE(QFile::link(pipe, path));
        break;
    case NotRegular::Device: path = QStringLiteral("/dev/zero"); break;
    case NotRegular::Folder: path = folder.Path(QStringLiteral("dir.exe")); ASSERT_TRUE(QDir().mkpath(path)); break;
    }
    auto answers = std::async(std::launch::async, [path] { return std::make_pair(CheckValidPE(path), IsFileTrusted(path)); });
    // Should the checks wait on the pipe after all, a writer frees them so the test can end.
    if (answers.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the checks waited for a writer";
    }
    EXPECT_EQ(answers.get(), std::make_pair(0, false));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotRegularFileTest,
                         ::testing::Values(NotRegular::NamedPipe, NotRegular::LinkToNamedPipe, NotRegular::Device,
                                           NotRegular::Folder),
                         [](const auto& info) {
                             switch (info.param) {
                             case NotRegular::NamedPipe: return "NamedPipe";
                             case NotRegular::LinkToNamedPipe: return "LinkToNamedPipe";
                             case NotRegular::Device: return "Device";
                             case NotRegular::Folder: return "Folder";
                             }
                             return "";
                         });

TEST_F(TrustRootsTest, StoreIsReadOncePerSetting)
{
    UseTestRoots();
    const std::shared_ptr<X509_STORE> first = TrustRoots::Shared();
    ASSERT_TRUE(first);
    EXPECT_EQ(TrustRoots::Shared(), first);
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const QString path = fixture.Path(QStringLiteral("once.exe"));
    ASSERT_TRUE(TestFolders::WriteAll(path, fixture.Signed(QStringLiteral("once.exe"), Exe32)));
    EXPECT_TRUE(IsFileTrusted(path));
    EXPECT_TRUE(IsFileTrusted(path));
    EXPECT_EQ(TrustRoots::Shared(), first);

    // Another folder is another store; the one handed out before stays usable.
    env.Unset(TrustRoots::FolderVariable);
    const std::shared_ptr<X509_STORE> second = TrustRoots::Shared();
    EXPECT_NE(second, first);
    EXPECT_FALSE(IsFileTrusted(path));
    EXPECT_TRUE(AuthenticodeVerifier(first.get()).Verify(MemoryByteSource(TestFolders::ReadAll(path))).trusted);

    // So is another SSL_CERT_FILE or SSL_CERT_DIR: the root named there counts from then on.
    env.Set(TrustRoots::FileVariable, fixture.pki.RootsFolder() + QStringLiteral("/root.cer"));
    const std::shared_ptr<X509_STORE> third = TrustRoots::Shared();
    EXPECT_NE(third, second);
    EXPECT_TRUE(IsFileTrusted(path));
    env.Set(TrustRoots::DirVariable, fixture.Path(QStringLiteral("no-such-folder")));
    EXPECT_NE(TrustRoots::Shared(), third);
}

// An odd entry in the roots folder, beside the good root: it is skipped with its reason named in
// the trace, and the good root still trusts. A pipe once held the loader (and every check waiting
// on the store's lock) for ever; /dev/zero was read until memory ran out.
struct OddRootCase {
    const char* name;
    const char* reason; // the end of the trace line
    bool (*make)(const QString& path, const TestFolders& folder);
};
void PrintTo(const OddRootCase& c, std::ostream* os) { *os << c.name; }

bool MakePipe(const QString& path) { return mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

const OddRootCase OddRootCases[] = {
    {"LinkToNamedPipe", ": a named pipe, not a regular file",
     [](const QString& path, const TestFolders& f) { return MakePipe(f.Path(QStringLiteral("pipe"))) && QFile::link(f.Path(QStringLiteral("pipe")), path); }},
    {"NamedPipe", ": a named pipe, not a regular file", [](const QString& path, const TestFolders&) { return MakePipe(path); }},
    {"LinkToDevZero", ": a device, not a regular file",
     [](const QString& path, const TestFolders&) { return QFile::link(QStringLiteral("/dev/zero"), path); }},
    {"OverSizeLimit", QT_STRINGIFY(: larger than 4194304 bytes),
     [](const QString& path, const TestFolders&) {
         return TestFolders::WriteAll(path, QByteArray(TrustRoots::MaxRootFileSize + 1, 'A'));
     }},
    {"Folder", ": a folder, not a regular file", [](const QString& path, const TestFolders&) { return QDir().mkpath(path); }},
    {"BrokenLink", ": cannot be read (a missing file or a broken link)",
     [](const QString& path, const TestFolders& f) { return QFile::link(f.Path(QStringLiteral("gone")), path); }},
    {"NoCertificate", ": holds no certificate",
     [](const QString& path, const TestFolders&) { return TestFolders::WriteAll(path, "not a certificate\n"); }},
};

// Where the odd entry stands: in the roots folder, named by SSL_CERT_FILE, or under a hashed name
// in a folder of SSL_CERT_DIR. libcrypto used to open the last two itself, so a pipe there held
// every check for ever. The good root always comes from the roots folder.
enum class RootSource { RootsFolder, CertFile, CertDir };

using OddRootParam = std::tuple<RootSource, OddRootCase>;

std::string SourceName(RootSource source)
{
    switch (source) {
    case RootSource::RootsFolder:
        return "RootsFolder";
    case RootSource::CertFile:
        return "CertFile";
    case RootSource::CertDir:
        return "CertDir";
    }
    return "";
}

// The lines the roots loader gave its sink.
QMutex g_noticeMutex;
QStringList g_notices;
void CollectNotice(const QString& line)
{
    const QMutexLocker lock(&g_noticeMutex);
    g_notices << line;
}

class OddRootTest : public TrustTestBase, public ::testing::TestWithParam<OddRootParam> {
protected:
    void SetUp() override
    {
        {
            const QMutexLocker lock(&g_noticeMutex);
            g_notices.clear();
        }
        TrustRoots::SetNoticeSink(&CollectNotice);
    }
    void TearDown() override { TrustRoots::SetNoticeSink(nullptr); }
    static QStringList Notices()
    {
        const QMutexLocker lock(&g_noticeMutex);
        return g_notices;
    }
};

TEST_P(OddRootTest, IsSkippedAndTheGoodRootStillTrusts)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const auto& [source, c] = GetParam();
    const QString image = fixture.Path(QStringLiteral("odd-root.exe"));
    if (!QFile::exists(image)) {
        ASSERT_TRUE(TestFolders::WriteAll(image, fixture.Signed(QStringLiteral("odd-root.exe"), Exe32)));
    }
    TestFolders folder;
    const QString roots = folder.Path(QStringLiteral("roots"));
    ASSERT_TRUE(QDir().mkpath(roots));
    // Sorted before and after the odd entry, so the loader meets it between two files.
    ASSERT_TRUE(QFile::copy(fixture.pki.RootsFolder() + QStringLiteral("/root.cer"), roots + QStringLiteral("/b-root.cer")));
    QString odd;
    switch (source) {
    case RootSource::RootsFolder:
        odd = roots + QStringLiteral("/a-odd.pem");
        break;
    case RootSource::CertFile:
        odd = folder.Path(QStringLiteral("odd.pem"));
        env.Set(TrustRoots::FileVariable, odd);
        break;
    case RootSource::CertDir:
        ASSERT_TRUE(QDir().mkpath(folder.Path(QStringLiteral("certs"))));
        odd = folder.Path(QStringLiteral("certs/0badc0de.0"));
        env.Set(TrustRoots::DirVariable,
                folder.Path(QStringLiteral("empty-certs")) + QStringLiteral(":")
                    + folder.Path(QStringLiteral("certs")));
        break;
    }
    ASSERT_TRUE(c.make(odd, folder)) << c.name;
    env.Set(TrustRoots::FolderVariable, roots);

    TraceCapture trace;
    QElapsedTimer timer;
    timer.start();
    auto answer = std::async(std::launch::async, [image] { return IsFileTrusted(image); });
    // Should the loader wait on a pipe after all, a writer frees it so the test can end.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        const int writer = ::open(QFile::encodeName(odd).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the roots loader waited on " << c.name;
    }
    EXPECT_TRUE(answer.get());
    std::cout << "[ measured ] " << c.name << ": answered in " << timer.elapsed() << " ms\n";
    const QString line = QStringLiteral("Trust root skipped: ") + odd + QString::fromLatin1(c.reason);
    EXPECT_TRUE(trace.Contains(line)) << trace.Lines().join(QLatin1Char('\n')).toStdString();
    // The same line reaches the sink a program points at its log.
    EXPECT_TRUE(Notices().contains(line)) << Notices().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OddRootTest,
    ::testing::Combine(::testing::Values(RootSource::RootsFolder, RootSource::CertFile, RootSource::CertDir),
                       ::testing::ValuesIn(OddRootCases)),
    [](const auto& info) { return SourceName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// The environment's sources add roots of their own, read by our loader: SSL_CERT_FILE, and the
// hashed names (and only those) in the folders of SSL_CERT_DIR, as libcrypto would take them.
struct EnvRootCase {
    const char* name;
    const char* variable;
    const char* fileName; // in a folder of its own; %1 the root's subject hash
    bool trusted;
};
void PrintTo(const EnvRootCase& c, std::ostream* os)
{
    *os << c.name;
}

const EnvRootCase EnvRootCases[] = {
    {"CertFile", TrustRoots::FileVariable, "root.pem", true},
    {"CertDirHashedName", TrustRoots::DirVariable, "%1.0", true},
    {"CertDirSecondHashedName", TrustRoots::DirVariable, "%1.1", true},
    {"CertDirPlainName", TrustRoots::DirVariable, "root.pem", false},
    {"CertDirRevocationListName", TrustRoots::DirVariable, "%1.r0", false},
};

class EnvRootTest : public TrustTestBase, public ::testing::TestWithParam<EnvRootCase> {};

TEST_P(EnvRootTest, AddsItsRoots)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const EnvRootCase& c = GetParam();
    const QString image = fixture.Path(QStringLiteral("env-root.exe"));
    if (!QFile::exists(image)) {
        ASSERT_TRUE(TestFolders::WriteAll(image, fixture.Signed(QStringLiteral("env-root.exe"), Exe32)));
    }
    const QByteArray root = TestFolders::ReadAll(fixture.pki.RootsFolder() + QStringLiteral("/root.cer"));
    ASSERT_FALSE(root.isEmpty());
    // The subject hash libcrypto's folder lookup names the file by.
    BioPtr bio(BIO_new_mem_buf(root.constData(), int(root.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        const auto* p = reinterpret_cast<const unsigned char*>(root.constData());
        cert.reset(d2i_X509(nullptr, &p, long(root.size())));
    }
    ASSERT_TRUE(cert);
    const QString hash
        = QStringLiteral("%1").arg(qulonglong(X509_subject_name_hash(cert.get())), 8, 16, QLatin1Char('0'));

    TestFolders folder;
    const QString dir = folder.Path(QStringLiteral("certs"));
    const QString file = dir + QLatin1Char('/') + QString::fromLatin1(c.fileName).arg(hash);
    ASSERT_TRUE(TestFolders::WriteAll(file, root));
    env.Unset(TrustRoots::FolderVariable);
    env.Set(c.variable, QString::fromLatin1(c.variable) == QLatin1String(TrustRoots::FileVariable) ? file : dir);
    EXPECT_EQ(IsFileTrusted(image), c.trusted);
}

INSTANTIATE_TEST_SUITE_P(Sources, EnvRootTest, ::testing::ValuesIn(EnvRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
