// The listsign tool as a publisher runs it: keygen keeps an existing key unless told --force, and
// every file it reads is a regular file within a bound: a pipe, a device, a folder or an
// oversized file is refused with its reason at once, never waited on or read without end.
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error together
};

// Runs listsign; should it wait on a pipe after all, a writer on `pipe` frees it so the test ends.
ToolRun RunTool(const QStringList& args, const QString& pipe = QString())
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(LISTSIGN_PATH), args);
    ToolRun run;
    run.finished = tool.waitForFinished(60000);
    if (!run.finished) {
        if (!pipe.isEmpty()) {
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        tool.kill();
        tool.waitForFinished(10000);
    }
    run.exitCode = tool.exitCode();
    run.output = QString::fromLocal8Bit(tool.readAll());
    return run;
}

class ListSignKeyGen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// What already stands where keygen is asked to write: it is kept, byte for byte, and nothing
// else is written either.
struct ExistingCase {
    const char* name;
    bool privateExists;
    bool publicExists;
    bool privateIsBrokenLink;
};
void PrintTo(const ExistingCase& c, std::ostream* os)
{
    *os << c.name;
}

const ExistingCase ExistingCases[] = {
    {"PrivateKey", true, false, false},
    {"PublicKey", false, true, false},
    {"Both", true, true, false},
    {"BrokenLinkAsPrivateKey", false, false, true},
};

class ListSignKeyGenExisting : public ListSignKeyGen, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ListSignKeyGenExisting, IsKeptWithoutForceAndReplacedWithIt)
{
    const ExistingCase& c = GetParam();
    const QString privateKey = Path("private.pem");
    const QString publicKey = Path("public.pem");
    if (c.privateExists)
        ASSERT_TRUE(TestFolders::WriteAll(privateKey, "the publisher's private key\n"));
    if (c.publicExists)
        ASSERT_TRUE(TestFolders::WriteAll(publicKey, "the publisher's public key\n"));
    if (c.privateIsBrokenLink)
        ASSERT_TRUE(QFile::link(Path("gone"), privateKey));
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    const ToolRun refused = RunTool({"keygen", privateKey, publicKey});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.output.contains(" exists; give --force to replace it")) << refused.output.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
    if (c.privateExists)
        EXPECT_EQ(TestFolders::ReadAll(privateKey), "the publisher's private key\n");
    if (c.publicExists)
        EXPECT_EQ(TestFolders::ReadAll(publicKey), "the publisher's public key\n");
    if (c.privateIsBrokenLink)
        EXPECT_TRUE(QFileInfo(privateKey).isSymLink());

    // The switch may stand before or after the paths.
    const ToolRun forced = RunTool({"keygen", privateKey, publicKey, "--force"});
    ASSERT_TRUE(forced.finished);
    EXPECT_EQ(forced.exitCode, 0) << forced.output.toStdString();
    EXPECT_TRUE(TestFolders::ReadAll(privateKey).startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_TRUE(TestFolders::ReadAll(publicKey).startsWith("-----BEGIN PUBLIC KEY-----"));
    EXPECT_FALSE(QFileInfo(privateKey).isSymLink());
    EXPECT_EQ(QFile::permissions(privateKey)
                  & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // No temporary is left beside the keys.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"private.pem", "public.pem"}));
}

INSTANTIATE_TEST_SUITE_P(Files, ListSignKeyGenExisting, ::testing::ValuesIn(ExistingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListSignKeyGen, ForceFirstReplacesAndUnknownSwitchesAreRefused)
{
    ASSERT_EQ(RunTool({"keygen", Path("private.pem"), Path("public.pem")}).exitCode, 0);
    const QByteArray first = TestFolders::ReadAll(Path("private.pem"));
    ASSERT_EQ(RunTool({"keygen", "--force", Path("private.pem"), Path("public.pem")}).exitCode, 0);
    EXPECT_NE(TestFolders::ReadAll(Path("private.pem")), first);
    const QByteArray second = TestFolders::ReadAll(Path("private.pem"));
    EXPECT_EQ(RunTool({"keygen", "--overwrite", Path("private.pem"), Path("public.pem")}).exitCode, 2);
    EXPECT_EQ(RunTool({"keygen", "--force", Path("private.pem")}).exitCode, 2);
    EXPECT_EQ(TestFolders::ReadAll(Path("private.pem")), second);
}

// Every file sign and verify read, each replaced in turn by something that is not a regular file
// of a sensible size.
enum class Kind { NamedPipe, LinkToNamedPipe, DevZero, Folder, OverBound };
enum class Role { Key, List, Signature };

struct ReadCase {
    const char* name;
    const char* command;
    Role role;
    Kind kind;
    const char* reason;
};
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

const ReadCase ReadCases[] = {
    {"SignKeyPipe", "sign", Role::Key, Kind::NamedPipe, ": a named pipe, not a regular file"},
    {"SignListPipe", "sign", Role::List, Kind::NamedPipe, ": a named pipe, not a regular file"},
    {"SignListLinkToPipe", "sign", Role::List, Kind::LinkToNamedPipe, ": a named pipe, not a regular file"},
    {"SignListDevZero", "sign", Role::List, Kind::DevZero, ": a device, not a regular file"},
    {"SignKeyDevZero", "sign", Role::Key, Kind::DevZero, ": a device, not a regular file"},
    {"SignListFolder", "sign", Role::List, Kind::Folder, ": a folder, not a regular file"},
    {"SignListOverBound", "sign", Role::List, Kind::OverBound, ": larger than 8388608 bytes"},
    {"SignKeyOverBound", "sign", Role::Key, Kind::OverBound, ": larger than 65536 bytes"},
    {"VerifyKeyPipe", "verify", Role::Key, Kind::NamedPipe, ": a named pipe, not a regular file"},
    {"VerifyListPipe", "verify", Role::List, Kind::NamedPipe, ": a named pipe, not a regular file"},
    {"VerifySignaturePipe", "verify", Role::Signature, Kind::NamedPipe, ": a named pipe, not a regular file"},
    {"VerifyListDevZero", "verify", Role::List, Kind::DevZero, ": a device, not a regular file"},
    {"VerifySignatureDevZero", "verify", Role::Signature, Kind::DevZero, ": a device, not a regular file"},
    {"VerifyListOverBound", "verify", Role::List, Kind::OverBound, ": larger than 8388608 bytes"},
    {"VerifySignatureOverBound", "verify", Role::Signature, Kind::OverBound, ": larger than 4096 bytes"},
};

class ListSignReads : public ListSignKeyGen, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ListSignReads, OnlyBoundedRegularFiles)
{
    const ReadCase& c = GetParam();
    ASSERT_EQ(RunTool({"keygen", Path("private.pem"), Path("public.pem")}).exitCode, 0);
    ASSERT_TRUE(TestFolders::WriteAll(Path("list.ini"), "[A]\r\nDownloadUrl=http://127.0.0.1/a.sh\r\nmd5=00\r\n"));
    ASSERT_EQ(RunTool({"sign", Path("private.pem"), Path("list.ini"), Path("list.sig")}).exitCode, 0);
    const bool signing = QByteArray(c.command) == "sign";

    QString key = Path(signing ? "private.pem" : "public.pem");
    QString list = Path("list.ini");
    QString signature = Path("list.sig");
    const QString odd = Path("odd");
    QString pipe;
    switch (c.kind) {
    case Kind::NamedPipe:
        ASSERT_EQ(mkfifo(QFile::encodeName(odd).constData(), 0600), 0);
        pipe = odd;
        break;
    case Kind::LinkToNamedPipe:
        pipe = Path("pipe");
        ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(pipe, odd));
        break;
    case Kind::DevZero:
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), odd));
        break;
    case Kind::Folder:
        ASSERT_TRUE(QDir().mkpath(odd));
        break;
    case Kind::OverBound: {
        const qint64 bound = c.role == Role::List ? 8 * 1024 * 1024 : c.role == Role::Key ? 64 * 1024 : 4 * 1024;
        // A valid start, then blanks up to one byte past the bound.
        QByteArray bytes = TestFolders::ReadAll(c.role == Role::List ? list : c.role == Role::Key ? key : signature);
        bytes.append(QByteArray(bound + 1 - bytes.size(), '\n'));
        ASSERT_TRUE(TestFolders::WriteAll(odd, bytes));
        break;
    }
    }
    (c.role == Role::Key ? key : c.role == Role::List ? list : signature) = odd;
    const QByteArray signatureBefore = TestFolders::ReadAll(Path("list.sig"));

    const ToolRun run = RunTool({QString::fromLatin1(c.command), key, list, signature}, pipe);
    ASSERT_TRUE(run.finished) << "listsign waited on " << c.name;
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_EQ(run.output.trimmed(), "listsign: " + odd + QString::fromLatin1(c.reason));
    // A refused sign writes no signature.
    EXPECT_EQ(TestFolders::ReadAll(Path("list.sig")), signatureBefore);
}

INSTANTIATE_TEST_SUITE_P(Files, ListSignReads, ::testing::ValuesIn(ReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// sign --program stamps the list before it signs it: the stamp is inside the signed bytes, the
// rest of the list as it was; a stamp with a field missing or malformed is refused and writes
// nothing.
TEST_F(ListSignKeyGen, SignStampsTheListItSigns)
{
    ASSERT_EQ(RunTool({"keygen", Path("private.pem"), Path("public.pem")}).exitCode, 0);
    const QString list = Path("FreeWare.dat");
    const QByteArray entries = "[A]\r\nDownloadUrl=http://127.0.0.1/a.sh\r\n";
    ASSERT_TRUE(TestFolders::WriteAll(list, entries));

    const ToolRun run = RunTool({"sign", Path("private.pem"), list, "--program", "NorvikDownloader", "--serial", "7",
                                 "--expires", "2027-01-31T00:00:00Z"});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(TestFolders::ReadAll(list),
              "[Integrity]\r\nProgram=NorvikDownloader\r\nList=FreeWare.dat\r\nSerial=7\r\n"
              "Expires=2027-01-31T00:00:00Z\r\n"
                  + entries);
    EXPECT_EQ(RunTool({"verify", Path("public.pem"), list}).exitCode, 0);

    struct Refused {
        QStringList options;
        const char* output;
    };
    const Refused refused[] = {
        {{"--program", "P", "--days", "3"}, "listsign: --serial needs a decimal number"},
        {{"--program", "P", "--serial", "x1", "--days", "3"}, "listsign: --serial needs a decimal number"},
        {{"--program", "P", "--serial", "1"}, "listsign: give either --expires TIME or --days N"},
        {{"--program", "P", "--serial", "1", "--days", "0"}, "listsign: --days needs a positive number"},
        {{"--program", "P", "--serial", "1", "--expires", "soon"},
         "listsign: --expires needs an ISO 8601 time, for example 2027-01-31T00:00:00Z"},
        {{"--serial", "1", "--days", "3"}, "listsign: --list, --serial, --expires and --days go with --program"},
    };
    const QByteArray stamped = TestFolders::ReadAll(list);
    for (const Refused& r : refused) {
        const ToolRun bad = RunTool(QStringList{"sign", Path("private.pem"), list} + r.options);
        EXPECT_EQ(bad.exitCode, 1) << r.output;
        EXPECT_EQ(bad.output.trimmed(), QString::fromLatin1(r.output));
        EXPECT_EQ(TestFolders::ReadAll(list), stamped) << r.output;
    }
}

} // namespace
