// Whole runs of both programs' sequences against nginx with the integrity checks in play: a
// product entry's sha256 (right, wrong, absent, malformed) and a signed product list (good,
// changed by one byte, without its signature, signed with another key). Each case names what the
// host hears, the run's outcome and the line the log must hold.
#include "SequenceFixture.h"
#include "frontend/HostSettings.h"
#include "common/ListStamp.h"
#include "frontend/ListIntegrity.h"
#include "frontend/ProductListFile.h"
#include "trust/ListSignature.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QFile>
#include <gtest/gtest.h>

namespace {

constexpr quint32 kRunEnd = 0xFFFFFFFFu;
HostMessage RunEnd(qint32 lParam) { return {WM_TMK_PRODUCT, kRunEnd, lParam}; }

const QString kCorrupt = QStringLiteral("The downloaded file is corrupt. Please try again later.");
const QString kNetError = QStringLiteral("Network error, please try again later!");

// How the product list reaches the run.
enum class Program {
    Norvik,        // FreeWare.dat in the download folder
    NorvikConfig,  // fetched by "/Config=" from nginx, its signature fetched beside it
    Fixpoint,      // Update/Freeware.ini beside the program
};

const char* ProgramName(Program p)
{
    switch (p) {
    case Program::Norvik: return "Norvik";
    case Program::NorvikConfig: return "NorvikConfig";
    case Program::Fixpoint: return "Fixpoint";
    }
    return "";
}

class IntegrityRunTest : public SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        fixpointList = TAppFrame().ExeDir + QStringLiteral("Update/Freeware.ini");
        RemoveFixpointList();
        // A missing signature is a 404: the attempts that follow it are kept short.
        adjustServices = [](TFrontendServices& services) {
            services.makeDownloader = [] {
                auto d = std::make_unique<TDownloader>();
                d->TimeOutMs = 2000;
                d->TimerIntervalMs = 50;
                d->RestartPauseMs = 20;
                d->MaxRestartPauseMs = 100;
                return d;
            };
        };
    }
    void TearDown() override { RemoveFixpointList(); }
    void RemoveFixpointList() const
    {
        QFile::remove(fixpointList);
        QFile::remove(ListSignaturePath(fixpointList));
    }

    // Where the list (and its signature beside it) goes for `program`.
    QString ListPath(Program program) const
    {
        switch (program) {
        case Program::Norvik: return DownloadDir() + QStringLiteral("FreeWare.dat");
        case Program::NorvikConfig: return www + QStringLiteral("/list.dat");
        case Program::Fixpoint: return fixpointList;
        }
        return {};
    }
    // The list file the run reads, and so names in its log.
    QString ReadListPath(Program program) const
    {
        return program == Program::NorvikConfig ? DownloadDir() + QStringLiteral("FreeWare.dat") : ListPath(program);
    }
    void PutList(Program program, const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(ListPath(program)).absolutePath()));
        ASSERT_TRUE(TestFolders::WriteAll(ListPath(program), bytes));
    }
    int RunProgram(Program program, const QStringList& products)
    {
        switch (program) {
        case Program::Norvik: return Run(QStringList{"/Show"} + products);
        case Program::NorvikConfig: return Run(QStringList{"/Show", "/Config=" + Url("list.dat")} + products);
        case Program::Fixpoint: return Run(products, 50ms, std::make_shared<FixpointPolicy>());
        }
        return -1;
    }
    // What the host hears at the end of a run with this outcome: only the second program says.
    static std::vector<HostMessage> WithRunEnd(Program program, std::vector<HostMessage> messages, qint32 outcome)
    {
        if (program == Program::Fixpoint)
            messages.push_back(RunEnd(outcome));
        return messages;
    }
    QString Log() const { return QString::fromUtf8(TestFolders::ReadAll(folders.LogPath())); }

    // What a list for `program` says of itself when it is for that program: the serial and expiry
    // given.
    static TListStamp StampFor(Program program, std::uint64_t serial = 1,
                               const QDateTime& expires = QDateTime::currentDateTimeUtc().addDays(30))
    {
        if (program == Program::Fixpoint)
            return {QStringLiteral("FixpointDownloader"), QStringLiteral("Freeware.ini"), serial, expires};
        return {QStringLiteral("NorvikDownloader"), QStringLiteral("FreeWare.dat"), serial, expires};
    }
    // The line the log holds when the list the run was to read is refused for `reason`.
    QString RefusalLine(Program program, const QString& reason) const
    {
        if (program == Program::NorvikConfig)
            return QStringLiteral("Product list from ") + Url("list.dat") + QStringLiteral(" refused: ") + reason;
        return QStringLiteral("Product list refused: ") + ReadListPath(program) + QStringLiteral(": ") + reason;
    }
    // The signature file the run's check reads: a fetched list is checked under its temporary name.
    QString CheckedSignature(Program program) const
    {
        if (program == Program::NorvikConfig)
            return ListSignaturePath(DownloadDir() + QStringLiteral("FreeWare.dat.part"));
        return ListSignaturePath(ReadListPath(program));
    }

    // A new key pair whose public half the runs must check lists with (NORVIK_LIST_KEY); the
    // private half to sign with, null when it could not be made.
    EvpPkeyPtr ConfigureListKey()
    {
        QByteArray privatePem, publicPem;
        QString error;
        if (!ListSignature::MakeKeyPair(privatePem, publicPem)
            || !TestFolders::WriteAll(folders.Path("list-key.pem"), publicPem))
            return nullptr;
        folders.env.Set(ListKeyVariable, folders.Path("list-key.pem"));
        return ListSignature::ReadPrivateKey(privatePem, error);
    }

    QString fixpointList;
};

QString Sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// ---- sha256 in a product entry -------------------------------------------------------------

enum class Sha256Entry { Right, RightUpperCase, Wrong, Absent, Empty, NotHex };

struct Sha256Case {
    const char* name;
    Sha256Entry entry;
    bool installed;
    const char* logLine; // a fragment the log holds; empty: no SHA-256 line at all
};

const Sha256Case Sha256Cases[] = {
    {"Right", Sha256Entry::Right, true, ""},
    {"RightInUpperCase", Sha256Entry::RightUpperCase, true, ""},
    {"Wrong", Sha256Entry::Wrong, false, "SHA-256 mismatch: %1A.exe is %2, the list says %3"},
    {"Absent", Sha256Entry::Absent, true, ""},
    {"EmptyValue", Sha256Entry::Empty, true, ""},
    {"NotSixtyFourHexDigits", Sha256Entry::NotHex, false, "SHA-256 mismatch: %1A.exe: the list's sha256 \"%3\" is not 64 hexadecimal digits"},
};

using Sha256Param = std::tuple<Program, Sha256Case>;

class Sha256RunTest : public IntegrityRunTest, public ::testing::WithParamInterface<Sha256Param> {};

TEST_P(Sha256RunTest, DecidesLikeTheMd5)
{
    const auto& [program, c] = GetParam();
    const QByteArray installer = Script("A");
    Serve("a.sh", installer);
    const QString right = Sha256Of(installer);
    QString value;
    switch (c.entry) {
    case Sha256Entry::Right: value = right; break;
    case Sha256Entry::RightUpperCase: value = right.toUpper(); break;
    case Sha256Entry::Wrong: value = Sha256Of("something else"); break;
    case Sha256Entry::Absent: break;
    case Sha256Entry::Empty: break;
    case Sha256Entry::NotHex: value = right.left(63) + QLatin1Char('g'); break;
    }
    QString section = Section("A", "a.sh", "2", "5");
    if (c.entry != Sha256Entry::Absent)
        section += QStringLiteral("sha256=") + value + QStringLiteral("\r\n");
    PutList(program, section.toUtf8());

    const int outcome = RunProgram(program, {"A"});
    EXPECT_EQ(outcome, c.installed ? 2 : 0);
    // A mismatch is a digest mismatch: the host hears 0 at once, the file is set aside and never
    // run (a shell script is no signed image, so the first program cannot install it anyway).
    EXPECT_EQ(Record(), WithRunEnd(program, {c.installed ? Installed(kWParamA) : Rejected(kWParamA)}, c.installed ? 2 : 0));
    EXPECT_EQ(QFileInfo::exists(Mark("A")), c.installed);
    EXPECT_EQ(Exists("A.exe.bak"), !c.installed);
    EXPECT_EQ(boxes.texts, c.installed ? QStringList() : QStringList{kCorrupt});
    const QString log = Log();
    const QString wanted = QString::fromLatin1(c.logLine)
                               .replace(QLatin1String("%1"), DownloadDir())
                               .replace(QLatin1String("%2"), right)
                               .replace(QLatin1String("%3"), value);
    EXPECT_EQ(log.contains(*c.logLine ? wanted : QStringLiteral("SHA-256")), bool(*c.logLine))
        << "wanted: " << wanted.toStdString() << "\n" << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Entries, Sha256RunTest,
                         ::testing::Combine(::testing::Values(Program::Norvik, Program::Fixpoint), ::testing::ValuesIn(Sha256Cases)),
                         [](const auto& info) {
                             return std::string(ProgramName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// A finished download from an earlier run is kept only while its sha256 holds too.
TEST_F(IntegrityRunTest, AnEarlierDownloadWithAnotherSha256IsFetchedAgain)
{
    const QByteArray installer = Script("A");
    Serve("a.sh", installer);
    WriteList(Section("A", "a.sh", "2", "5") + "sha256=" + Sha256Of(installer) + "\r\n");
    ASSERT_EQ(Run({"A"}), 2);
    const int firstRun = nginx->Requests("/a.sh");

    // The list now names other bytes of the same MD5 in the eyes of a list that gave only MD5.
    WriteList(Section("A", "a.sh", "2", "5") + "sha256=" + Sha256Of("other") + "\r\n");
    EXPECT_EQ(Run({"A"}), 0);
    EXPECT_GT(nginx->Requests("/a.sh") - firstRun, 1) << "fetched again, not only probed";
    EXPECT_TRUE(Log().contains("SHA-256 mismatch: " + DownloadDir() + "A.exe is " + Sha256Of(installer)));
}

// ---- signed product lists --------------------------------------------------------------------

enum class Signature { Good, ListChangedByOneByte, Missing, OtherKey, Garbage, NoKeyConfigured };

struct SignedListCase {
    const char* name;
    Signature signature;
    bool accepted;
    const char* reason; // what the log says after "Product list refused: <list>: "; %1 the signature file
};

const SignedListCase SignedListCases[] = {
    {"Good", Signature::Good, true, ""},
    {"ChangedByOneByte", Signature::ListChangedByOneByte, false, "the signature in %1 does not hold for this list and the configured key"},
    {"SignatureMissing", Signature::Missing, false, "no signature file %1"},
    {"SignedWithAnotherKey", Signature::OtherKey, false, "the signature in %1 does not hold for this list and the configured key"},
    {"SignatureFileGarbage", Signature::Garbage, false, "%1: the signature file is neither 64 bytes nor base64 text"},
    // No key: lists are read as before, signed or not.
    {"NoKeyConfigured", Signature::NoKeyConfigured, true, ""},
};

using SignedListParam = std::tuple<Program, SignedListCase>;

class SignedListRunTest : public IntegrityRunTest, public ::testing::WithParamInterface<SignedListParam> {};

TEST_P(SignedListRunTest, OnlyAGoodSignatureLetsTheListBeRead)
{
    const auto& [program, c] = GetParam();
    QByteArray privatePem, publicPem, otherPrivate, otherPublic;
    ASSERT_TRUE(ListSignature::MakeKeyPair(privatePem, publicPem));
    ASSERT_TRUE(ListSignature::MakeKeyPair(otherPrivate, otherPublic));
    QString error;
    const EvpPkeyPtr key = ListSignature::ReadPrivateKey(c.signature == Signature::OtherKey ? otherPrivate : privatePem, error);
    ASSERT_TRUE(key) << error.toStdString();
    const QString publicKey = folders.Path("list-key.pem");
    ASSERT_TRUE(TestFolders::WriteAll(publicKey, publicPem));
    if (c.signature != Signature::NoKeyConfigured)
        folders.env.Set(ListKeyVariable, publicKey);

    Serve("a.sh", Script("A"));
    QByteArray list = ("; products of this run\r\n" + Section("A", "a.sh", "2", "5")).toUtf8();
    if (c.signature != Signature::NoKeyConfigured)
        list = WithListStamp(list, StampFor(program));
    const QByteArray signature = ListSignature::Sign(key.get(), list).toBase64() + '\n';
    if (c.signature == Signature::ListChangedByOneByte)
        list[list.indexOf("products")] = 'P';
    PutList(program, list);
    const QString signatureFile = ListSignaturePath(ListPath(program));
    if (c.signature != Signature::Missing) {
        ASSERT_TRUE(TestFolders::WriteAll(signatureFile, c.signature == Signature::Garbage ? QByteArray("not a signature\n") : signature));
    }

    const int outcome = RunProgram(program, {"A"});
    if (c.accepted) {
        EXPECT_EQ(outcome, 2);
        EXPECT_EQ(Record(), WithRunEnd(program, {Installed(kWParamA)}, 2));
        EXPECT_TRUE(QFileInfo::exists(Mark("A")));
        EXPECT_FALSE(Log().contains("Product list refused")) << Log().toStdString();
        return;
    }
    // Told as for a list that cannot be read: every product skipped, nothing fetched.
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(Record(), WithRunEnd(program, {}, 0));
    EXPECT_EQ(nginx->Requests("/a.sh"), 0);
    EXPECT_EQ(boxes.texts, QStringList{kNetError});
    const QString line = RefusalLine(program, QString::fromLatin1(c.reason).arg(CheckedSignature(program)));
    EXPECT_TRUE(Log().contains(line)) << "wanted: " << line.toStdString() << "\n" << Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lists, SignedListRunTest,
                         ::testing::Combine(::testing::Values(Program::Norvik, Program::NorvikConfig, Program::Fixpoint),
                                            ::testing::ValuesIn(SignedListCases)),
                         [](const auto& info) {
                             return std::string(ProgramName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// The key may come from the host's settings file instead of the environment; one that cannot be
// read refuses every list rather than letting them all through.
TEST_F(IntegrityRunTest, TheHostsSettingsNameTheKeyAndAnUnreadableKeyRefuses)
{
    QByteArray privatePem, publicPem;
    ASSERT_TRUE(ListSignature::MakeKeyPair(privatePem, publicPem));
    QString error;
    const EvpPkeyPtr key = ListSignature::ReadPrivateKey(privatePem, error);
    ASSERT_TRUE(key);
    const QString publicKey = folders.Path("host-key.pem");
    ASSERT_TRUE(TestFolders::WriteAll(publicKey, publicPem));
    const QString settings = HostSettingsPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    ASSERT_TRUE(TestFolders::WriteAll(settings, ("[Integrity]\r\nListKey=" + publicKey + "\r\n").toUtf8()));

    Serve("a.sh", Script("A"));
    const QByteArray list = WithListStamp(Section("A", "a.sh", "2", "5").toUtf8(), StampFor(Program::Norvik));
    PutList(Program::Norvik, list);
    ASSERT_TRUE(TestFolders::WriteAll(ListSignaturePath(ListPath(Program::Norvik)), ListSignature::Sign(key.get(), list)));
    EXPECT_EQ(Run({"A"}), 2) << "a raw 64-byte signature holds as well";

    ASSERT_TRUE(TestFolders::WriteAll(settings, ("[Integrity]\r\nListKey=" + folders.Path("no-such-key.pem") + "\r\n").toUtf8()));
    EXPECT_EQ(Run({"A"}), 0);
    EXPECT_TRUE(Log().contains("Product list refused: " + ListPath(Program::Norvik) + ": the list key "
                               + folders.Path("no-such-key.pem") + " cannot be read as a regular file"))
        << Log().toStdString();
}

// ---- what a signed list says of itself ---------------------------------------------------------

enum class Stamp {
    Current,
    SameSerialAgain,
    LowerSerial,
    Expired,
    OtherListName,
    OtherProgram,
    None,
    SerialNotANumber
};

struct StampCase {
    const char* name;
    Stamp stamp;
    bool accepted;
    const char* reason; // after the refusal's "<list>: "; %1 the program, %2 the list name
};

const StampCase StampCases[] = {
    {"Current", Stamp::Current, true, ""},
    {"SameSerialAsRecorded", Stamp::SameSerialAgain, true, ""},
    {"LowerSerial", Stamp::LowerSerial, false,
     "its serial 6 is lower than 7, the highest this machine has accepted (a replayed older list)"},
    {"Expired", Stamp::Expired, false, "it expired at 2020-01-01T00:00:00Z"},
    {"OtherListName", Stamp::OtherListName, false, "it is signed for %1/Other.dat, not for %1/%2"},
    {"OtherProgram", Stamp::OtherProgram, false, "it is signed for OtherDownloader/%2, not for %1/%2"},
    {"NoStamp", Stamp::None, false, "it is signed, but it has no [Integrity] section saying what it is for"},
    {"SerialNotANumber", Stamp::SerialNotANumber, false,
     "it is signed, but its [Integrity] Serial \"7a\" is not a decimal number"},
};

using StampParam = std::tuple<Program, StampCase>;

class StampRunTest : public IntegrityRunTest, public ::testing::WithParamInterface<StampParam> {};

// A good signature is not enough: the list must be for this program and list, not older than what
// this machine has accepted, and not expired. The serial of an accepted list is recorded.
TEST_P(StampRunTest, OnlyAListForThisProgramNewAndCurrentIsRead)
{
    const auto& [program, c] = GetParam();
    const EvpPkeyPtr key = ConfigureListKey();
    ASSERT_TRUE(key);

    // This machine has accepted serial 7 of this list before.
    const TListStamp own = StampFor(program, 7);
    const QString serials = DownloadDir() + QStringLiteral("ListSerials.ini");
    ASSERT_TRUE(QDir().mkpath(DownloadDir()));
    ASSERT_TRUE(
        TestFolders::WriteAll(serials, ("[Serials]\r\n" + ListSerialKey(own.program, own.list) + "=7\r\n").toUtf8()));

    Serve("a.sh", Script("A"));
    TListStamp stamp = StampFor(program, 8);
    switch (c.stamp) {
    case Stamp::Current:
        break;
    case Stamp::SameSerialAgain:
        stamp.serial = 7;
        break;
    case Stamp::LowerSerial:
        stamp.serial = 6;
        break;
    case Stamp::Expired:
        stamp.expires = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        break;
    case Stamp::OtherListName:
        stamp.list = QStringLiteral("Other.dat");
        break;
    case Stamp::OtherProgram:
        stamp.program = QStringLiteral("OtherDownloader");
        break;
    case Stamp::None:
        break;
    case Stamp::SerialNotANumber:
        break;
    }
    QByteArray list = Section("A", "a.sh", "2", "5").toUtf8();
    if (c.stamp != Stamp::None)
        list = WithListStamp(list, stamp);
    if (c.stamp == Stamp::SerialNotANumber)
        list.replace("Serial=8", "Serial=7a");
    PutList(program, list);
    ASSERT_TRUE(
        TestFolders::WriteAll(ListSignaturePath(ListPath(program)), ListSignature::Sign(key.get(), list).toBase64()));
    // The list the folder held before: a refused fetch leaves it as it was.
    const QByteArray before = "; the list of an earlier run\r\n";
    if (program == Program::NorvikConfig)
        WriteList(QString::fromUtf8(before));

    const int outcome = RunProgram(program, {"A"});
    const QString log = Log();
    if (c.accepted) {
        EXPECT_EQ(outcome, 2) << log.toStdString();
        EXPECT_EQ(Record(), WithRunEnd(program, {Installed(kWParamA)}, 2));
        EXPECT_EQ(RecordedListSerial(serials, ListSerialKey(own.program, own.list)), stamp.serial);
        if (program == Program::NorvikConfig) {
            EXPECT_EQ(TestFolders::ReadAll(DownloadDir() + "FreeWare.dat"), list)
                << "the fetched list replaced the old one";
        }
        return;
    }
    EXPECT_EQ(outcome, 0);
    // The second program's host hears the run's end; no product is named from a refused list.
    EXPECT_EQ(Record(), WithRunEnd(program, {}, 0));
    EXPECT_EQ(nginx->Requests("/a.sh"), 0);
    const QString line = RefusalLine(program, QString::fromLatin1(c.reason).arg(own.program, own.list));
    EXPECT_TRUE(log.contains(line)) << "wanted: " << line.toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(RecordedListSerial(serials, ListSerialKey(own.program, own.list)), 7u)
        << "a refused list records nothing";
    if (program == Program::NorvikConfig) {
        EXPECT_EQ(TestFolders::ReadAll(DownloadDir() + "FreeWare.dat"), before) << "the list stays byte for byte";
        EXPECT_FALSE(Exists("FreeWare.dat.part"));
        EXPECT_FALSE(Exists("FreeWare.dat.part.sig"));
    }
}

INSTANTIATE_TEST_SUITE_P(Stamps, StampRunTest,
                         ::testing::Combine(::testing::Values(Program::Norvik, Program::NorvikConfig,
                                                              Program::Fixpoint),
                                            ::testing::ValuesIn(StampCases)),
                         [](const auto& info) {
                             return std::string(ProgramName(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

// NorvikDownloader's list for FixpointDownloader: a good signature with the same key, the wrong
// program.
TEST_F(IntegrityRunTest, TheFirstProgramsListIsRefusedByTheSecond)
{
    const EvpPkeyPtr key = ConfigureListKey();
    ASSERT_TRUE(key);
    Serve("a.sh", Script("A"));
    const QByteArray list = WithListStamp(Section("A", "a.sh", "2", "5").toUtf8(), StampFor(Program::Norvik));
    PutList(Program::Fixpoint, list);
    ASSERT_TRUE(
        TestFolders::WriteAll(ListSignaturePath(ListPath(Program::Fixpoint)), ListSignature::Sign(key.get(), list)));

    EXPECT_EQ(RunProgram(Program::Fixpoint, {"A"}), 0);
    EXPECT_EQ(Record(), std::vector<HostMessage>{RunEnd(0)});
    EXPECT_TRUE(Log().contains(RefusalLine(
        Program::Fixpoint, "it is signed for NorvikDownloader/FreeWare.dat, not for FixpointDownloader/Freeware.ini")))
        << Log().toStdString();
}

// With a list key, the list's digests decide: an image signed by a trusted publisher does not
// stand in for the installer the list names. Without a key the older rule stays (SequenceTest).
TEST_F(IntegrityRunTest, ATrustedImageDoesNotReplaceTheSignedListsInstaller)
{
    ASSERT_TRUE(ServeTrustedImage("b.exe")) << pki.Error().toStdString();

    const EvpPkeyPtr key = ConfigureListKey();
    ASSERT_TRUE(key);

    for (const Program program : {Program::Norvik, Program::NorvikConfig}) {
        SCOPED_TRACE(ProgramName(program));
        ASSERT_TRUE(TestFolders::WriteAll(folders.LogPath(), ""));
        ASSERT_TRUE(TestFolders::WriteAll(recordPath, ""));
        QDir(DownloadDir()).removeRecursively();
        const QByteArray list = WithListStamp(
            Section("B", "b.exe", "65537", "1", QString(32, QLatin1Char('f'))).toUtf8(), StampFor(program));
        PutList(program, list);
        ASSERT_TRUE(TestFolders::WriteAll(ListSignaturePath(ListPath(program)), ListSignature::Sign(key.get(), list)));

        EXPECT_EQ(RunProgram(program, {"B"}), 0);
        EXPECT_EQ(Record(), std::vector<HostMessage>{Rejected(kWParamB)});
        EXPECT_FALSE(QFileInfo::exists(Mark("runner"))) << "the signed image never ran";
        EXPECT_TRUE(Exists("B.exe.bak"));
        EXPECT_TRUE(
            Log().contains("Not installed: " + DownloadDir()
                           + "B.exe: the signed product list's digests decide, whatever signature the file carries"))
            << Log().toStdString();
    }
}

} // namespace
