#pragma once
// The whole-run fixture: nginx serves the product list and the installers (small shell scripts,
// or a signed executable image), a private dbus-daemon carries the messages to the host
// simulator, and the installers really run.
#include "FakeDrives.h"
#include "PeWriter.h"
#include "TestPki.h"
#include "common/AppFrame.h"
#include "common/IniFile.h"
#include "common/Md5.h"
#include "frontend/DownloaderForm.h"
#include "net/Downloader.h"
#include "net/PeerProcess.h"
#include "platform/BusWindow.h"
#include "platform/DBusHostBus.h"
#include "platform/HostMessages.h"
#include "platform/HostSimProcess.h"
#include "platform/PrivateSessionBus.h"
#include "report/DownloaderInfo.h"
#include "report/LoopbackHttpServer.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;


constexpr std::uint64_t TiB = std::uint64_t(1) << 40;

// One line of the host simulator's record.
struct HostMessage {
    quint32 msg = 0;
    quint32 wParam = 0;
    qint32 lParam = 0;
    bool operator==(const HostMessage&) const = default;
};

inline void PrintTo(const HostMessage& m, std::ostream* os)
{
    *os << "{msg=0x" << std::hex << m.msg << std::dec << " wParam=" << m.wParam << " lParam=" << m.lParam << "}";
}

inline HostMessage Installed(quint32 wParam) { return {WM_TMK_PRODUCT, wParam, 1}; }
inline HostMessage Rejected(quint32 wParam) { return {WM_TMK_PRODUCT, wParam, 0}; }

// wParams of the products the tests use: A has Group 2 and Order 5, B has Group 65537 (cut to
// 1) and Order 1.
constexpr quint32 kWParamA = 131077;
constexpr quint32 kWParamB = 65537;

struct RecordingBoxes : IMessageBoxes {
    QStringList texts;
    Answer question = Answer::No; // the answer to a Yes/No box
    Answer Show(QWidget*, const QString&, const QString& text, Buttons buttons) override
    {
        texts << text;
        return buttons == Buttons::Ok ? Answer::Ok : question;
    }
};

// Keeps every count text shown, not only the last one.
struct RecordingView : THiddenDownloaderView {
    QStringList counts;
    void SetCountText(const QString& text) override
    {
        THiddenDownloaderView::SetCountText(text);
        counts << text;
    }
};

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.IsRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(QDir().mkpath(www));
        ASSERT_TRUE(QDir().mkpath(marks));
        nginx = std::make_unique<NginxServer>(www);
        ASSERT_TRUE(nginx->Started()) << nginx->Log().toStdString();
        host = std::make_unique<HostSimProcess>(QStringList{QStringLiteral("--record"), recordPath});
        ASSERT_TRUE(host->IsReady()) << "the host simulator did not start";
        hostBus = std::make_unique<DBusHostBus>(bus.Connect());
        hostBus->SetTimeout(5s);
        drives.drives = {{"/", DriveType::Fixed, TiB}};
    }

    QString DownloadDir() const { return folders.CommonAppData() + QStringLiteral("/Norvik/TMKDownloader/"); }
    QString Url(const QString& name) const { return nginx->Url(QLatin1Char('/') + name); }
    QString Mark(const QString& name) const { return marks + QLatin1Char('/') + name; }

    // An installer script that leaves a mark of its own name with its arguments, after `before`.
    QByteArray Script(const QString& name, const QString& before = QString()) const
    {
        return QStringLiteral("#!/bin/sh\n%1\necho \"$@\" > '%2'\n").arg(before, Mark(name)).toUtf8();
    }
    // Waits (bounded) until the host's record holds a message with this wParam.
    QString AfterHostHeard(quint32 wParam) const
    {
        return QStringLiteral("n=0; until grep -q 'wParam=%1 ' '%2' 2>/dev/null || [ $n -ge 400 ]; do sleep 0.05; n=$((n+1)); done")
            .arg(wParam)
            .arg(recordPath);
    }

    void Serve(const QString& name, const QByteArray& bytes) const
    {
        ASSERT_TRUE(TestFolders::WriteAll(www + QLatin1Char('/') + name, bytes));
    }
    static QString Md5Of(const QByteArray& bytes)
    {
        Md5Context context;
        context.Update(bytes.constData(), std::size_t(bytes.size()));
        return DigestToHex(context.Final());
    }
    // A product section for a file served under `file`, with the digest given or the file's own.
    QString Section(const QString& name, const QString& file, const QString& group, const QString& order,
                    const QString& md5 = QString(), const QString& params = QString()) const
    {
        const QByteArray bytes = TestFolders::ReadAll(www + QLatin1Char('/') + file);
        return QStringLiteral("[%1]\r\nDownloadUrl=%2\r\nmd5=%3\r\npmt=%4\r\nGroup=%5\r\nOrder=%6\r\n")
            .arg(name, Url(file), md5.isEmpty() ? Md5Of(bytes) : md5, params, group, order);
    }
    void WriteList(const QString& text) const
    {
        ASSERT_TRUE(QDir().mkpath(DownloadDir()));
        ASSERT_TRUE(TestFolders::WriteAll(DownloadDir() + QStringLiteral("FreeWare.dat"), text.toUtf8()));
    }

    // Runs the form with `arguments` until its run ends or the process would end; answers the
    // outcome (-1 when the run did not end).
    int Run(const QStringList& arguments, std::chrono::milliseconds startDelay = 50ms, std::shared_ptr<const IProgramPolicy> policy = nullptr)
    {
        StartRun(arguments, startDelay, std::move(policy));
        WaitUntil([this] { return form->RunEnded() || !processEnds.empty(); }, 60000);
        return form->RunEnded() ? form->Outcome() : -1;
    }

    // Creates the form and runs its start-up; the run goes on while the test waits.
    void StartRun(const QStringList& arguments, std::chrono::milliseconds startDelay = 50ms, std::shared_ptr<const IProgramPolicy> policy = nullptr)
    {
        TFrontendServices services;
        services.drives = &drives;
        services.boxes = &boxes;
        services.hostBus = hostBus.get();
        services.startDelay = startDelay;
        services.terminateProcess = [this](int code) { processEnds.push_back(code); };
        services.terminateApplication = [this] { ++applicationEnds; };
        services.reportLanguageName = [] { return QStringLiteral("English"); };
        if (!reportUrl.isEmpty()) {
            folders.env.Set("NORVIK_STATS_URL", reportUrl);
            services.submitDownloaderInfo = [](int isSubmit, const QStringList& fields) { SubmitDownloaderInfoFields(isSubmit, fields); };
        }
        auto view = std::make_unique<RecordingView>();
        this->view = view.get();
        if (adjustServices)
            adjustServices(services);
        form = std::make_unique<TfrmDownloader>(arguments, services, std::move(view), std::move(policy));
        form->FormCreate();
    }
    // Set by a test to change the services of the next run.
    std::function<void(TFrontendServices&)> adjustServices;

    std::vector<HostMessage> Record() const
    {
        std::vector<HostMessage> messages;
        const QRegularExpression pattern(QStringLiteral("msg=0x([0-9a-fA-F]+) wParam=(\\d+) lParam=(-?\\d+)"));
        const QString text = QString::fromUtf8(TestFolders::ReadAll(recordPath));
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto match = pattern.match(line);
            if (match.hasMatch())
                messages.push_back({match.captured(1).toUInt(nullptr, 16), match.captured(2).toUInt(), match.captured(3).toInt()});
        }
        return messages;
    }
    static bool Contains(const std::vector<HostMessage>& messages, const HostMessage& m)
    {
        return std::find(messages.begin(), messages.end(), m) != messages.end();
    }
    bool Exists(const QString& name) const { return QFileInfo::exists(DownloadDir() + name); }

    // Serves `file` as an executable image signed by a test root the run trusts; Windows images go
    // to a runner that only leaves the mark "runner" with what it was given. False with the
    // reason in `pki` when the signing set-up fails.
    bool ServeTrustedImage(const QString& file)
    {
        const QString unsignedImage = folders.Path(QStringLiteral("unsigned.in"));
        if (!pki.Create(folders.Path(QStringLiteral("pki"))) || !TestFolders::WriteAll(unsignedImage, WritePe({}))
            || !pki.Sign(unsignedImage, www + QLatin1Char('/') + file, {}))
            return false;
        folders.env.Set("NORVIK_TRUST_ROOTS", pki.RootsFolder());
        const QString runner = folders.Path(QStringLiteral("runner.sh"));
        if (!TestFolders::WriteAll(runner, Script(QStringLiteral("runner"))))
            return false;
        QFile(runner).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folders.env.Set("NORVIK_WINE", runner);
        return true;
    }

    TestFolders folders;
    PrivateSessionBus bus;
    const QString www = folders.Path(QStringLiteral("www"));
    const QString marks = folders.Path(QStringLiteral("marks"));
    const QString recordPath = folders.Path(QStringLiteral("host-record.txt"));
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<HostSimProcess> host;
    std::unique_ptr<DBusHostBus> hostBus;
    FakeDrives drives;
    RecordingBoxes boxes;
    TestPki pki;
    std::vector<int> processEnds;
    int applicationEnds = 0;
    RecordingView* view = nullptr;
    std::unique_ptr<TfrmDownloader> form;
    // Set by report tests: the run's reports are posted to this base URL.
    QString reportUrl;
    std::unique_ptr<TLoopbackHttpServer> reports;
};

