#include "PeWriter.h"
#include "TestPki.h"
#include "support/TestEnv.h"
#include "trust/AuthenticodeVerifier.h"
#include "trust/MemoryByteSource.h"
#include "trust/Sign.h"
#include "trust/TrustRoots.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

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

// What happens to the image between signing and checking.
enum class Change { None, Unsigned, CodeByte, HeaderByte, ChecksumField };

struct SignCase {
    const char* name;
    PeSpec pe;
    TestPki::SignOptions sign;
    Change change;
    bool expected;
};
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }


TestPki::SignOptions By(const char* signer, const char* hash = "sha256", const char* tsa = "")
{
    return {QString::fromLatin1(signer), QString::fromLatin1(hash), QString::fromLatin1(tsa)};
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
};

class SignTest : public TrustTestBase, public ::testing::TestWithParam<SignCase> {};

TEST_P(SignTest, AgreesWithOsslsigncode)
{
    ASSERT_TRUE(fixture.Ready()) << fixture.Error().toStdString();
    const SignCase& c = GetParam();
    const QString path = fixture.Path(QString::fromLatin1(c.name) + QStringLiteral(".exe"));
    QByteArray image = c.change == Change::Unsigned ? WritePe(c.pe) : fixture.Signed(QString::fromLatin1(c.name), c.pe, c.sign);
    ASSERT_FALSE(image.isEmpty()) << fixture.Error().toStdString();
    const int checksum = PeHeaderOffset + 24 + 64;
    switch (c.change) {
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
    default:
        break;
    }
    ASSERT_TRUE(TestFolders::WriteAll(path, image));

    UseTestRoots();
    EXPECT_EQ(IsFileTrusted(path), c.expected);
    QString output;
    EXPECT_EQ(fixture.pki.OsslVerify(path, &output), c.expected) << output.toStdString();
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
    {"DataAfterTable", [](QByteArray& b, qint64, int) { b.append(QByteArray(8, '\0')); }},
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

TEST_F(TrustRootsTest, MissingFileIsNotTrusted)
{
    UseTestRoots();
    EXPECT_FALSE(IsFileTrusted(fixture.Path(QStringLiteral("absent.exe"))));
}

} // namespace
