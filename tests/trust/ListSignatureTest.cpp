/*
 * Tests how list signatures are made, read and checked. A table of ways to write a 64-byte
 * signature into a file drives ReadSignatureFile. Each case signs a fixed list with a fresh key
 * pair and checks whether the file is accepted. It also checks that the error text is empty
 * exactly on acceptance, and that accepted bytes verify. Two further tests check that key loading
 * takes only Ed25519 keys, and that the command-line tool interoperates with the openssl command
 * line in both directions.
 */
#include "TestPki.h"
#include "support/TestEnv.h"
#include "trust/ListSignature.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// What a signature file may hold; the list's signature is 64 bytes.
struct SignatureFileCase {
    // Used by PrintTo and as the instantiated test's name suffix, so it must stay a valid gtest
    // name of letters, digits and underscores.
    const char* name;
    // Turns the real 64-byte signature into the file contents under test; cases that ignore it
    // write fixed bytes.
    QByteArray (*file)(const QByteArray& signature);
    bool accepted;
};
// Makes gtest print the case by name instead of dumping the struct's bytes.
void PrintTo(const SignatureFileCase& c, std::ostream* os) { *os << c.name; }

// Base64 of 64 bytes is 22 groups, so 88 characters ending in "==". OmitTrailingEquals gives 86,
// and that is still accepted. Trailing blanks and CR/LF are accepted. A leading blank, the URL
// alphabet, a 63-byte signature and 8192 trailing newlines are refused.
const SignatureFileCase SignatureFileCases[] = {
    {"Raw", [](const QByteArray& s) { return s; }, true},
    {"Base64", [](const QByteArray& s) { return s.toBase64(); }, true},
    {"Base64WithNewline", [](const QByteArray& s) { return s.toBase64() + "\n"; }, true},
    {"Base64WithCrLfAndBlanks", [](const QByteArray& s) { return s.toBase64() + " \t\r\n\r\n"; }, true},
    {"Empty", [](const QByteArray&) { return QByteArray(); }, false},
    {"RawOneShort", [](const QByteArray& s) { return s.left(63); }, false},
    {"RawOneLong", [](const QByteArray& s) { return s + 'x'; }, false},
    {"Base64OfOneShort", [](const QByteArray& s) { return s.left(63).toBase64(); }, false},
    {"Base64WithoutPadding", [](const QByteArray& s) { return s.toBase64(QByteArray::OmitTrailingEquals); }, true},
    {"Base64WithLeadingBlank", [](const QByteArray& s) { return " " + s.toBase64(); }, false},
    {"Base64UrlAlphabet", [](const QByteArray& s) { return s.toBase64(QByteArray::Base64UrlEncoding).replace('/', '_').replace('+', '-') + "-_"; }, false},
    {"Text", [](const QByteArray&) { return QByteArray("not a signature\n"); }, false},
    {"Huge", [](const QByteArray& s) { return s.toBase64() + QByteArray(8192, '\n'); }, false},
};

class SignatureFileTest : public ::testing::TestWithParam<SignatureFileCase> {};

TEST_P(SignatureFileTest, HoldsTheSignatureOrIsRefused)
{
    QByteArray privatePem, publicPem;
    // A fresh pair per case, so no case depends on a stored key.
    ASSERT_TRUE(ListSignature::MakeKeyPair(privatePem, publicPem));
    QString error;
    const EvpPkeyPtr key = ListSignature::ReadPrivateKey(privatePem, error);
    const EvpPkeyPtr publicKey = ListSignature::ReadPublicKey(publicPem, error);
    ASSERT_TRUE(key && publicKey) << error.toStdString();
    const QByteArray list = "[A]\r\nDownloadUrl=http://127.0.0.1/a.sh\r\n";
    const QByteArray signature = ListSignature::Sign(key.get(), list);
    // Guards the table, whose one-short and one-long cases assume exactly 64 bytes.
    ASSERT_EQ(signature.size(), ListSignature::SignatureSize);

    QByteArray read;
    error.clear();
    const bool accepted = ListSignature::ReadSignatureFile(GetParam().file(signature), read, error);
    EXPECT_EQ(accepted, GetParam().accepted) << error.toStdString();
    // Silence on refusal fails, and so does an error text left on success.
    EXPECT_EQ(error.isEmpty(), accepted);
    // Only accepted bytes are compared and verified, since refused reads leave `read` unspecified
    // by this test.
    if (accepted) {
        EXPECT_EQ(read, signature);
        EXPECT_TRUE(ListSignature::Verify(publicKey.get(), list, read));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SignatureFileTest, ::testing::ValuesIn(SignatureFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListSignature, OnlyEd25519KeysAreTaken)
{
    QTemporaryDir dir;
    const QString rsa = dir.filePath("rsa.pem");
    // A 1024-bit RSA key from the openssl command line is a valid key of the wrong type.
    ASSERT_EQ(TestPki::Run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", rsa}), 0);
    QString error;
    EXPECT_FALSE(ListSignature::ReadPrivateKey(TestFolders::ReadAll(rsa), error));
    EXPECT_EQ(error.toStdString(), "the private key is not an Ed25519 key");
    // The markers are present but the body is not valid base64.
    EXPECT_FALSE(ListSignature::ReadPublicKey("-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n", error));
    EXPECT_EQ(error.toStdString(), "no PEM public key");
}

// The tool's key pair and signature, checked both ways against the openssl command line: its
// signatures are plain Ed25519, and a list changed by one byte no longer verifies.
TEST(ListSignTool, SignsWhatOpensslVerifiesAndRefusesAChangedList)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    ASSERT_EQ(TestPki::Run(LISTSIGN_PATH, {"keygen", path("private.pem"), path("public.pem")}), 0);
    // The key file written by keygen must have neither the group-read nor the other-read bit set.
    EXPECT_EQ(QFile::permissions(path("private.pem")) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    ASSERT_TRUE(TestFolders::WriteAll(path("FreeWare.dat"), "[A]\r\nDownloadUrl=http://127.0.0.1/a.sh\r\nmd5=00\r\n"));
    ASSERT_EQ(TestPki::Run(LISTSIGN_PATH, {"sign", path("private.pem"), path("FreeWare.dat")}), 0);
    ASSERT_EQ(TestPki::Run(LISTSIGN_PATH, {"verify", path("public.pem"), path("FreeWare.dat")}), 0);

    // The tool's FreeWare.dat.sig is base64 text; openssl's -sigfile needs the raw 64 bytes, so it
    // is trimmed and decoded first.
    ASSERT_TRUE(TestFolders::WriteAll(path("raw.sig"), QByteArray::fromBase64(TestFolders::ReadAll(path("FreeWare.dat.sig")).trimmed())));
    QString output;
    EXPECT_EQ(TestPki::Run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", path("public.pem"), "-rawin", "-in",
                                       path("FreeWare.dat"), "-sigfile", path("raw.sig")}, &output), 0)
        << output.toStdString();
    // openssl's own signature, in the raw form, is taken by the tool.
    ASSERT_EQ(TestPki::Run("openssl", {"pkeyutl", "-sign", "-inkey", path("private.pem"), "-rawin", "-in", path("FreeWare.dat"),
                                       "-out", path("openssl.sig")}), 0);
    // The third argument names the signature file, here openssl's raw output instead of the
    // default .sig.
    EXPECT_EQ(TestPki::Run(LISTSIGN_PATH, {"verify", path("public.pem"), path("FreeWare.dat"), path("openssl.sig")}), 0);

    QByteArray changed = TestFolders::ReadAll(path("FreeWare.dat"));
    // The list ends "md5=00\r\n", so size-3 is the second '0', and the line becomes "md5=01".
    changed[changed.size() - 3] = '1';
    ASSERT_TRUE(TestFolders::WriteAll(path("FreeWare.dat"), changed));
    EXPECT_EQ(TestPki::Run(LISTSIGN_PATH, {"verify", path("public.pem"), path("FreeWare.dat")}, &output), 1);
    // Exit codes: 0 success, 1 failed verification, 2 for a sign call without its files.
    EXPECT_EQ(TestPki::Run(LISTSIGN_PATH, {"sign"}), 2);
}

} // namespace
