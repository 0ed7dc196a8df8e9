// Writes the seed corpora of the fuzz targets, one folder per target below <seeds folder>:
//   TrustFuzz         unsigned and signed images of every kind the tests use, each also as its
//                     bare PKCS#7 entry (and the folder of roots the fuzzer trusts);
//   StateFileFuzz     state files of real transfers against a local server: one cut short
//                     mid-body and saved by Abort, one finished;
//   ProductListFuzz   the demonstration's product lists and the test fixtures' lists, in UTF-8,
//                     UTF-8 and UTF-16 with byte-order marks;
//   IniFuzz           the lists and state files, behind each of the target's encoding bytes;
//   LanguageFuzz      the language files of the tests and of the message keys the programs use;
//   CommandLineFuzz   installer parameters of the demonstration and the splitter's test table;
//   FormEncodingFuzz  report values;
//   NtlmFuzz          an NTLM challenge of the tests' NTLM proxy and the one squid's fake
//                     helper sends;
//   ListSignatureFuzz product-list signature files, raw and base64, and a public key.
//   MakeSeeds <work folder> <seeds folder> <roots folder>
#include "PeWriter.h"
#include "TestPki.h"
#include "net/MultipartHttpDownloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <cstdio>

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The PKCS#7 DER of the first certificate table entry.
QByteArray SignedDataOf(const QByteArray& image, bool pe32Plus)
{
    const qint64 table = qFromLittleEndian<quint32>(image.constData() + PeSecurityEntryOffset(pe32Plus));
    if (table + 8 > image.size())
        return {};
    const qint64 length = qFromLittleEndian<quint32>(image.constData() + table);
    return image.mid(table + 8, length - 8);
}

// ---- state files of real transfers --------------------------------------------------------

// The validator StateFileFuzz takes as the probe's when bit 4 of its first byte is set.
const QByteArray SeedValidator = "\"fuzz-seed-1\"";
constexpr int ResourceSize = 1000;

// A loopback server of one resource with byte ranges and a strong ETag. With `cut`, every ranged
// answer stops after half its bytes and the connection stays open, as with a stalled peer.
class CuttingServer {
public:
    explicit CuttingServer(bool cut) : m_cut(cut)
    {
        for (int i = 0; i < ResourceSize; ++i)
            m_content += char('A' + i % 26);
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    qsizetype end;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        const QByteArray head = buffer->left(end);
                        buffer->remove(0, end + 4);
                        Answer(*socket, head);
                    }
                });
            }
        });
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(m_server.serverPort()); }

private:
    void Answer(QTcpSocket& socket, const QByteArray& head)
    {
        const bool headOnly = head.startsWith("HEAD ");
        qint64 begin = 0, end = ResourceSize - 1;
        bool ranged = false;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("range: bytes=")) {
                const QList<QByteArray> range = line.trimmed().mid(13).split('-');
                begin = range.value(0).toLongLong();
                if (!range.value(1).isEmpty())
                    end = std::min<qint64>(range.value(1).toLongLong(), ResourceSize - 1);
                ranged = true;
            }
        }
        QByteArray answer = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        answer += "Accept-Ranges: bytes\r\nETag: " + SeedValidator + "\r\n";
        if (ranged)
            answer += "Content-Range: bytes " + QByteArray::number(begin) + '-' + QByteArray::number(end) + '/'
                + QByteArray::number(ResourceSize) + "\r\n";
        answer += "Content-Length: " + QByteArray::number(end - begin + 1) + "\r\n\r\n";
        if (!headOnly) {
            const qint64 length = end - begin + 1;
            answer += m_content.mid(begin, m_cut && ranged ? length / 2 : length);
        }
        socket.write(answer);
    }

    bool m_cut;
    QByteArray m_content;
    QTcpServer m_server;
};

// Runs the transfer into `file` until it ends or `stopAfterMs` has passed, then aborts it (which
// saves the state as a stopped program does); the state file is `file` + ".dat".
bool RunTransfer(const QString& file, int parts, bool cut, int stopAfterMs)
{
    CuttingServer server(cut);
    TMultipartHttpDownloader transfer;
    transfer.URL = server.Url();
    transfer.PartCount = parts;
    transfer.SetStateFileName(file + QStringLiteral(".dat"));
    transfer.TimerIntervalMs = 50;
    transfer.SaveIntervalMs = 100;
    transfer.FileStream = std::make_unique<TFileStream>();
    QString error;
    if (!transfer.FileStream->Open(file, true, error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(error));
        return false;
    }
    bool done = false;
    transfer.OnRequestDone = [&](TMultipartHttpDownloader&, int, const QString&) { done = true; };
    transfer.Start();
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < stopAfterMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done)
        transfer.Abort();
    return QFile::exists(file + QStringLiteral(".dat"));
}

QByteArray Utf16(const QString& text, bool le)
{
    QStringEncoder encode(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return QByteArray(le ? "\xFF\xFE" : "\xFE\xFF", 2) + QByteArray(encode(text));
}

// ---- the project's own texts ---------------------------------------------------------------

// A product list as scripts/demo.sh writes it (section NAME SHOWNAME FILE GROUP ORDER WAIT).
QByteArray DemoList(const QByteArray& head, bool showNames)
{
    struct Product {
        const char *name, *show, *file, *group, *order, *wait;
    };
    const Product products[] = {{"Notes", "Notes", "notes.sh", "1", "1", "2"},
                                {"Photo", showNames ? "Photo Viewer" : "Photo", "photo.sh", "1", "2", "0"},
                                {"Backup", "Backup", "backup.sh", "2", "5", "1"}};
    QByteArray list = head;
    for (const Product& p : products) {
        list += QByteArray("[") + p.name + "]\nShowName=" + p.show + "\nDownloadUrl=http://127.0.0.1:8080/" + p.file
            + "\nmd5=0c9d5ab3e6a1f2d6b7e8f9a0b1c2d3e4\npmt=--name \"" + p.show + "\" --target \"/tmp/demo/installed\" --wait "
            + p.wait + "\nGroup=" + p.group + "\nOrder=" + p.order + "\n";
    }
    return list;
}

QList<QByteArray> ProductLists()
{
    return {
        DemoList("[Option]\nIsSubmit=1\n", true),
        DemoList("[Main]\nTJIsEnable=1\n", false),
        // tests/frontend/ProductListTest.cpp
        "[Option]\r\nIsSubmit=0\r\n"
        "[Full]\r\nDownloadUrl=http://h/f.exe\r\nmd5=ABC\r\npmt=/S\r\nVeryCmd=/V\r\nShowName=Full Name\r\nGroup=2\r\nOrder=5\r\n"
        "[Bare]\r\nDownloadUrl=http://h/b.exe\r\nVeryCmd=/verysilent\r\nShowName=X\r\n",
        "[Option]\r\nIsSubmit=1\r\n[A]\r\n[B]\r\n",
        // tests/frontend/IntegrityRunTest.cpp: an entry with its SHA-256 beside the MD5.
        "; products of this run\r\n[A]\r\nDownloadUrl=http://127.0.0.1/a.sh\r\nmd5=0cc175b9c0f1b6a831c399e269772661\r\n"
        "sha256=ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb\r\nGroup=2\r\nOrder=5\r\n",
        "[Test]\r\nUPT_URL=http://h/list.dat\r\n",
        // A signed list's stamp, as listsign writes it (tests/frontend/IntegrityRunTest.cpp).
        "[Integrity]\r\nProgram=NorvikDownloader\r\nList=FreeWare.dat\r\nSerial=42\r\nExpires=2027-01-31T00:00:00Z\r\n"
        "[A]\r\nDownloadUrl=http://127.0.0.1/a.sh\r\nmd5=0cc175b9c0f1b6a831c399e269772661\r\n",
    };
}

QList<QByteArray> LanguageFiles()
{
    const QString german = QStringLiteral("[Main]\r\nDisplayName=Deutsch\r\n[VKT_M]\r\nM_Title=Herunterladen f\u00fcr Norvik\r\n");
    return {
        // tests/l10n/LanguageTest.cpp: English as UTF-8, German as UTF-16 with a byte-order mark.
        "[Main]\nDisplayName=English (UK)\n[VKT_M]\nM_Title=Norvik Downloader\nM_Tips=\n",
        Utf16(german, true),
        // tests/frontend/window/LanguageMessageTest.cpp
        "[VKT_M]\r\nM_Downloading=Tag loads:\r\n[VKT_frmDownloader]\r\nlbl_Cancel.Caption=Tag cancel\r\nlbl_Min.Caption=Tag min\r\n",
        // tests/frontend/window/DownloaderWindowTest.cpp
        "[Main]\nDisplayName=Deutsch\n[VKT_M]\nM_Title=Norvik Herunterlader\n",
        // Every message key the programs ask for.
        "\xEF\xBB\xBF[Main]\r\nDisplayName=English\r\n[VKT_M]\r\nM_Title=Norvik Downloader\r\nM_Tips=Tips\r\n"
        "M_Speed=Speed: %s\r\nM_NetError=Network error\r\nM_DiskIsFull=The disk is full\r\nM_AreSure=Are you sure?\r\n"
        "M_Downloading=Downloading:\r\n[VKT_frmDownloader]\r\nfrmDownloader.Caption=Downloader\r\n"
        "cmbKind.Items[0].Caption=One\r\nlvFiles.Columns[1].Caption=Size\r\nImgNote.Hint=Hint\r\n",
    };
}

QList<QByteArray> CommandLines()
{
    return {
        // The demonstration's installer parameters.
        "--name \"Photo Viewer\" --target \"/tmp/demo/installed\" --wait 0",
        // tests/platform/CommandLineSplitTest.cpp
        "  /S   /D=C:\\Apps  ", "a\tb", "\"a b c\" d e", "\"ab\\\"c\" \"\\\\\" d", "a\\\\\\b d\"e f\"g h",
        "a\\\\\\\"b c d", "a\\\\\\\\\"b c\" d e", "a\"b\"\" c d", "C:\\Program Files\\X\\ \"D:\\dir\\\\\"",
        "/DIR=\"C:\\Program Files\\App\"", "\"\" x \"\"", "x \"open ended", "x \"",
        "$HOME;rm -rf *|`id` 'a b'", "/S /v\"/qn REBOOT=ReallySuppress\"",
    };
}

QList<QByteArray> FormValues()
{
    // Odd first byte: UTF-8 values, 0xFF between them.
    return {
        QByteArray("\x01{A-1}\xFF" "Notes\xFF" "12\xFF" "3\xFF" "1048576\xFF" "0\xFF" "1\xFF" "0\xFF" "1033\xFF" "0C9D5AB3E6A1F2D6B7E8F9A0B1C2D3E4"),
        QByteArray("\x01" "a b\xFF" "100%\xFF[x]\xFF*#<>\xFF" "a&b=c\xFF\xC3\xA9\xE2\x82\xAC\xE2\x82\xAD\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF\t\r\n"),
        // Even: UTF-16 LE code units, one of them an unpaired surrogate.
        QByteArray("\x00" "a\x00 \x00\x00\xD8" "b\x00", 9),
    };
}

bool WriteAll(const QString& folder, const QString& prefix, const QList<QByteArray>& seeds, const QByteArray& lead = {})
{
    QDir().mkpath(folder);
    bool ok = true;
    for (qsizetype i = 0; i < seeds.size(); ++i)
        ok = Write(folder + QLatin1Char('/') + prefix + QString::number(i), lead + seeds[i]) && ok;
    return ok;
}

bool MakeTextSeeds(const QString& work, const QString& seeds)
{
    bool ok = true;
    // State files: a transfer of four parts cut short mid-body, one of two parts that finished.
    QList<QByteArray> states;
    for (const auto& [parts, cut] : {std::pair{4, true}, std::pair{2, false}, std::pair{1, true}}) {
        const QString file = work + QStringLiteral("/transfer-%1-%2.exe").arg(parts).arg(cut);
        if (!RunTransfer(file, parts, cut, 1500)) {
            std::fprintf(stderr, "no state file from the transfer into %s\n", qPrintable(file));
            return false;
        }
        const QByteArray state = Read(file + QStringLiteral(".dat"));
        states << state;
        // The layout byte of StateFileFuzz: the part count - 1, ranges, the seeds' validator.
        for (const std::uint8_t layout : {std::uint8_t((parts - 1) | 8 | 16), std::uint8_t((parts - 1) | 8), std::uint8_t(parts - 1)})
            ok = Write(seeds + QStringLiteral("/StateFileFuzz/state-%1-%2-%3").arg(parts).arg(cut).arg(layout),
                       QByteArray(1, char(layout)) + state) && ok;
    }
    QList<QByteArray> lists = ProductLists();
    const QString list = QString::fromUtf8(lists.first());
    QList<QByteArray> encoded = lists;
    encoded << QByteArray("\xEF\xBB\xBF") + lists.first() << Utf16(list, true) << Utf16(list, false);
    ok = WriteAll(seeds + QStringLiteral("/ProductListFuzz"), QStringLiteral("list-"), encoded) && ok;
    for (char mode = 0; mode < 4; ++mode) {
        const QString prefix = QStringLiteral("mode%1-").arg(int(mode));
        ok = WriteAll(seeds + QStringLiteral("/IniFuzz"), prefix + QStringLiteral("list-"), lists, QByteArray(1, mode)) && ok;
        ok = WriteAll(seeds + QStringLiteral("/IniFuzz"), prefix + QStringLiteral("state-"), states, QByteArray(1, mode)) && ok;
    }
    ok = WriteAll(seeds + QStringLiteral("/LanguageFuzz"), QStringLiteral("lng-"), LanguageFiles()) && ok;
    ok = WriteAll(seeds + QStringLiteral("/CommandLineFuzz"), QStringLiteral("params-"), CommandLines()) && ok;
    ok = WriteAll(seeds + QStringLiteral("/FormEncodingFuzz"), QStringLiteral("form-"), FormValues()) && ok;
    const QList<QByteArray> challenges = {
        QByteArray::fromBase64("TlRMTVNTUAACAAAAFAAUADAAAAAFgokAASNFZ4mrze8AAAAAAAAAAD4APgBEAAAAVABFAFMAVABEAE8ATQBBAEkATgACABQAVABF"
                               "AFMAVABEAE8ATQBBAEkATgABABIAUABSAE8AWABZAEgATwBTAFQABwAIAJCPEXFoit0BAAAAAA=="),
        QByteArray::fromBase64("TlRMTVNTUAACAAAACQAJAK6qqqoGgggAS+27oWUEcToAAAAAAAA6AFdPUktHUk9VUA==")};
    ok = WriteAll(seeds + QStringLiteral("/NtlmFuzz"), QStringLiteral("challenge-"), challenges) && ok;
    // ListSignatureFuzz: mode, signature-file length, the file, the list. Raw and base64 files of
    // the right size, a key in PEM; the list is any list above.
    const QByteArray someList = lists.first();
    const auto signatureSeed = [&](char mode, const QByteArray& file) {
        return QByteArray(1, mode) + char(file.size() & 0xff) + char(file.size() >> 8) + file + someList;
    };
    const QList<QByteArray> signatureSeeds = {
        signatureSeed(0, QByteArray(64, 'S')),
        signatureSeed(1, QByteArray(64, 'S')),
        signatureSeed(1, QByteArray(89, 'S')),
        signatureSeed(0, QByteArray(86, 'Q') + "==\n"),
        signatureSeed(2, "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END PUBLIC KEY-----\n"),
    };
    ok = WriteAll(seeds + QStringLiteral("/ListSignatureFuzz"), QStringLiteral("sig-"), signatureSeeds) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: MakeSeeds <work folder> <seeds folder> <roots folder>\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const QString seedFolder = QString::fromLocal8Bit(argv[2]);
    const QString corpus = seedFolder + QStringLiteral("/TrustFuzz");
    const QString roots = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(work);
    QDir().mkpath(corpus);
    QDir().mkpath(seedFolder + QStringLiteral("/StateFileFuzz"));
    QDir().mkpath(roots);
    if (!MakeTextSeeds(work, seedFolder))
        return 1;
    TestPki pki;
    if (!pki.Create(work + QStringLiteral("/pki"))) {
        std::fprintf(stderr, "%s\n", qPrintable(pki.Error()));
        return 1;
    }
    struct Seed {
        const char* name;
        PeSpec pe;
        const char* signer;
        const char* hash;
        const char* tsa;
    };
    const Seed seeds[] = {
        {"exe32-unsigned", {}, nullptr, nullptr, nullptr},
        {"dll64-unsigned", {.pe32Plus = true, .dll = true}, nullptr, nullptr, nullptr},
        {"exe32-sha256", {}, "signer", "sha256", ""},
        {"exe64-sha1", {.pe32Plus = true}, "signer", "sha1", ""},
        {"dll32-chained", {.dll = true}, "chained", "sha256", ""},
        {"exe32-timestamped", {}, "expired", "sha256", "tsa"},
        {"exe64-timestamped-sha1", {.pe32Plus = true}, "signer", "sha1", "tsa"},
    };
    for (const Seed& seed : seeds) {
        const QString name = QString::fromLatin1(seed.name);
        const QString in = work + QLatin1Char('/') + name + QStringLiteral(".in");
        const QString out = work + QLatin1Char('/') + name + QStringLiteral(".exe");
        QByteArray image = WritePe(seed.pe);
        if (seed.signer) {
            if (!Write(in, image)
                || !pki.Sign(in, out, {QString::fromLatin1(seed.signer), QString::fromLatin1(seed.hash),
                                       QString::fromLatin1(seed.tsa)})) {
                std::fprintf(stderr, "%s\n", qPrintable(pki.Error()));
                return 1;
            }
            image = Read(out);
            Write(corpus + QLatin1Char('/') + name + QStringLiteral(".p7"), QByteArray(1, '\1') + SignedDataOf(image, seed.pe.pe32Plus));
        }
        Write(corpus + QLatin1Char('/') + name + QStringLiteral(".img"), QByteArray(1, '\0') + image);
    }
    return QFile::copy(pki.RootsFolder() + QStringLiteral("/root.cer"), roots + QStringLiteral("/root.cer")) ? 0 : 1;
}
