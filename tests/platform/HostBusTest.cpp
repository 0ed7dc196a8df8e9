// The host bus against a real dbus-daemon and the host simulator.
#include "platform/BusWindow.h"
#include "platform/DBusHostBus.h"
#include "platform/HostMessages.h"

#include "HostSimProcess.h"
#include "PrivateSessionBus.h"
#include "support/TestEnv.h"

#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kHostHandle = 4242;

class HostBusTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.IsRunning()) << "dbus-daemon did not start"; }

    QStringList Record() const
    {
        const QString text = QString::fromUtf8(TestFolders::ReadAll(recordPath));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TestFolders dir;
    PrivateSessionBus bus;
    const QString recordPath = dir.Path(QStringLiteral("host-record.txt"));
};

bool IsRecordLine(const QString& line, const QString& expected)
{
    const QRegularExpression pattern(QStringLiteral("^time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ")
                                     + QRegularExpression::escape(expected) + QLatin1Char('$'));
    return pattern.match(line).hasMatch();
}

enum class Lookup { ByClass, ByHandle };

class HostBusLookupTest : public HostBusTest, public testing::WithParamInterface<Lookup> {};

TEST_P(HostBusLookupTest, FindsTheHostAndItRecordsEveryMessage)
{
    HostSimProcess host({QStringLiteral("--record"), recordPath, QStringLiteral("--handle"), QString::number(kHostHandle)});
    ASSERT_TRUE(host.IsReady());

    DBusHostBus hostBus(bus.Connect());
    std::uint32_t window = 0;
    if (GetParam() == Lookup::ByClass) {
        window = hostBus.FindWindow(QStringLiteral("TForm_TMK6"));
    } else {
        ASSERT_TRUE(hostBus.IsWindow(kHostHandle));
        window = kHostHandle;
    }
    ASSERT_EQ(window, kHostHandle);

    EXPECT_TRUE(hostBus.SendMessage(window, WM_TMK_PRODUCT, ProductWParam(5, 2), 1));
    EXPECT_TRUE(hostBus.SendMessage(window, WM_TMK_PRODUCT, ProductWParam(1, 65537), 0));
    EXPECT_TRUE(hostBus.SendMessage(window, WM_TMK_PRODUCT, RunWParam, 2));

    // Each send returns only once the host has handled the message, so the record is complete.
    const QStringList lines = Record();
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(IsRecordLine(lines[0], QStringLiteral("msg=0x8190 wParam=131077 lParam=1"))) << lines[0].toStdString();
    EXPECT_TRUE(IsRecordLine(lines[1], QStringLiteral("msg=0x8190 wParam=65537 lParam=0"))) << lines[1].toStdString();
    EXPECT_TRUE(IsRecordLine(lines[2], QStringLiteral("msg=0x8190 wParam=4294967295 lParam=2"))) << lines[2].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lookups, HostBusLookupTest, testing::Values(Lookup::ByClass, Lookup::ByHandle),
                         [](const testing::TestParamInfo<Lookup>& info) {
                             return info.param == Lookup::ByClass ? "ByClass" : "ByHandle";
                         });

TEST_F(HostBusTest, ASlowHostCannotHoldTheSenderBeyondTheTimeout)
{
    // The host answers long after the sender's bound (2 s against 300 ms); the send gives up and
    // reports it.
    HostSimProcess host({QStringLiteral("--record"), recordPath, QStringLiteral("--handle"),
                         QString::number(kHostHandle), QStringLiteral("--delay"), QStringLiteral("2000")});
    ASSERT_TRUE(host.IsReady());

    DBusHostBus hostBus(bus.Connect());
    hostBus.SetTimeout(300ms);
    EXPECT_FALSE(hostBus.SendMessage(kHostHandle, WM_TMK_PRODUCT, ProductWParam(5, 2), 1));
    // It did reach the host, which is still busy with it.
    EXPECT_TRUE(WaitUntil([&] { return Record().size() == 1; }));
    // The sender can tell so: a message the host has but did not answer is not a lost one.
    EXPECT_EQ(hostBus.Send(kHostHandle, WM_TMK_PRODUCT, ProductWParam(1, 1), 1), THostSend::Unanswered);
    EXPECT_TRUE(WaitUntil([&] { return Record().size() == 2; }, 30000));
    // A handle nobody owns never got it.
    EXPECT_EQ(hostBus.Send(kHostHandle + 1, WM_TMK_PRODUCT, ProductWParam(1, 1), 1), THostSend::NotDelivered);
}

enum class NoHost { EmptyBus, OtherWindowOnly, NoBusAtAll };

class HostBusNoHostTest : public HostBusTest, public testing::WithParamInterface<NoHost> {};

TEST_P(HostBusNoHostTest, NothingIsSentAndNothingFails)
{
    std::unique_ptr<HostSimProcess> other;
    if (GetParam() == NoHost::OtherWindowOnly) {
        other = std::make_unique<HostSimProcess>(QStringList{QStringLiteral("--record"), recordPath,
                                                             QStringLiteral("--class"), QStringLiteral("TForm_Other")});
        ASSERT_TRUE(other->IsReady());
    }
    QDBusConnection connection = GetParam() == NoHost::NoBusAtAll
        ? QDBusConnection::connectToBus(QStringLiteral("unix:path=") + dir.Path(QStringLiteral("no-bus")),
                                        QStringLiteral("no-bus"))
        : bus.Connect();

    DBusHostBus hostBus(connection);
    EXPECT_EQ(hostBus.FindWindow(QStringLiteral("TForm_TMK6")), 0u);
    EXPECT_FALSE(hostBus.IsWindow(kHostHandle));
    EXPECT_FALSE(hostBus.SendMessage(kHostHandle, WM_TMK_PRODUCT, ProductWParam(5, 2), 1));
    EXPECT_FALSE(hostBus.SendMessage(0, WM_TMK_PRODUCT, ProductWParam(5, 2), 1));
    EXPECT_EQ(hostBus.Send(kHostHandle, WM_TMK_PRODUCT, ProductWParam(5, 2), 1), THostSend::NotDelivered);
    // Class names that cannot be bus names find nothing rather than something else.
    EXPECT_EQ(hostBus.FindWindow(QStringLiteral("TForm_TMK6.Other")), 0u);
    EXPECT_EQ(hostBus.FindWindow(QString()), 0u);
    EXPECT_TRUE(Record().isEmpty());
    if (GetParam() == NoHost::NoBusAtAll)
        QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostBusNoHostTest,
                         testing::Values(NoHost::EmptyBus, NoHost::OtherWindowOnly, NoHost::NoBusAtAll),
                         [](const testing::TestParamInfo<NoHost>& info) {
                             switch (info.param) {
                             case NoHost::EmptyBus: return "EmptyBus";
                             case NoHost::OtherWindowOnly: return "OtherWindowOnly";
                             case NoHost::NoBusAtAll: return "NoBusAtAll";
                             }
                             return "";
                         });

struct Received {
    quint32 msg;
    quint32 wParam;
    qint32 lParam;
    bool onMainThread;
    bool operator==(const Received&) const = default;
};

class BusWindowTest : public HostBusTest, public testing::WithParamInterface<Lookup> {};

TEST_P(BusWindowTest, TheHostsLanguageMessageArrivesOnTheMainThread)
{
    BusWindow window(QStringLiteral("TfrmDownloader"));
    ASSERT_TRUE(window.IsRegistered());
    std::vector<Received> received;
    QObject::connect(&window, &BusWindow::MessageReceived, [&](quint32 msg, quint32 wParam, qint32 lParam) {
        received.push_back({msg, wParam, lParam, QThread::currentThread() == QCoreApplication::instance()->thread()});
    });

    const QStringList target = GetParam() == Lookup::ByClass
        ? QStringList{QStringLiteral("--to-class"), QStringLiteral("TfrmDownloader")}
        : QStringList{QStringLiteral("--to-handle"), QString::number(window.WindowHandle())};
    QString output;
    EXPECT_EQ(HostSimProcess::RunSendMode(target, &output), 0) << output.toStdString();
    EXPECT_EQ(received, (std::vector<Received>{{WM_TMK_LANGUAGE, 0, 0, true}}));
}

INSTANTIATE_TEST_SUITE_P(Lookups, BusWindowTest, testing::Values(Lookup::ByClass, Lookup::ByHandle),
                         [](const testing::TestParamInfo<Lookup>& info) {
                             return info.param == Lookup::ByClass ? "ByClass" : "ByHandle";
                         });

TEST_F(HostBusTest, ASecondWindowOfAClassTakesOverWhenTheFirstGoes)
{
    auto first = std::make_unique<BusWindow>(QStringLiteral("TfrmDownloader"));
    BusWindow second(QStringLiteral("TfrmDownloader"));
    ASSERT_TRUE(first->IsRegistered());
    ASSERT_TRUE(second.IsRegistered());
    ASSERT_NE(first->WindowHandle(), second.WindowHandle());
    // A handle names one window only.
    EXPECT_FALSE(BusWindow(QStringLiteral("TfrmOther"), first->WindowHandle()).IsRegistered());

    QString output;
    ASSERT_EQ(HostSimProcess::RunSendMode({}, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("handle=%1\n").arg(first->WindowHandle()))) << output.toStdString();

    first.reset();
    ASSERT_EQ(HostSimProcess::RunSendMode({}, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("handle=%1\n").arg(second.WindowHandle()))) << output.toStdString();
}

// The sequence's way of telling the host about a product: look the host up by class, then send,
// both on a worker thread while the main thread's event loop goes on.
struct ProductSend {
    std::uint32_t wParam;
    std::uint32_t foundHandle = 0;
    bool answered = false;
};

class SequenceSender {
public:
    SequenceSender(QDBusConnection connection, std::chrono::milliseconds timeout, std::vector<ProductSend>& sends)
        : m_sends(sends)
    {
        m_thread = std::thread([this, connection, timeout] {
            DBusHostBus hostBus(connection);
            hostBus.SetTimeout(timeout);
            for (ProductSend& send : m_sends) {
                send.foundHandle = hostBus.FindWindow(QStringLiteral("TForm_TMK6"));
                if (send.foundHandle != 0)
                    send.answered = hostBus.SendMessage(send.foundHandle, WM_TMK_PRODUCT, send.wParam, 1);
                ++m_done;
            }
        });
    }
    ~SequenceSender() { m_thread.join(); }

    // How many sends have returned.
    int Done() const { return m_done.load(); }

private:
    std::vector<ProductSend>& m_sends;
    std::atomic<int> m_done{0};
    std::thread m_thread;
};

QStringList ProductLines(const QStringList& record)
{
    QStringList lines;
    for (const QString& line : record)
        lines << line.section(QLatin1Char(' '), 1);
    return lines;
}

// A host busy far longer than the sender's bound (10 s against 5 s in the programs, 1 s against
// 400 ms here): each message is found at once, since the lookup asks the bus daemon rather than
// the busy host, each send gives up at its bound, and the host still gets every message in order.
TEST_F(HostBusTest, ABusyHostGetsEveryMessageInOrder)
{
    HostSimProcess host({QStringLiteral("--record"), recordPath, QStringLiteral("--handle"), QString::number(kHostHandle),
                         QStringLiteral("--delay"), QStringLiteral("1000")});
    ASSERT_TRUE(host.IsReady());

    std::vector<ProductSend> sends{{ProductWParam(1, 1)}, {ProductWParam(2, 1)}, {ProductWParam(3, 1)}};
    {
        SequenceSender sender(bus.Connect(), 400ms, sends);
        ASSERT_TRUE(WaitUntil([&] { return sender.Done() == 3; }, 30000));
    }
    for (const ProductSend& send : sends) {
        EXPECT_EQ(send.foundHandle, kHostHandle) << send.wParam;
        EXPECT_FALSE(send.answered) << send.wParam;
    }
    ASSERT_TRUE(WaitUntil([&] { return Record().size() == 3; }, 30000)) << Record().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ProductLines(Record()), (QStringList{QStringLiteral("msg=0x8190 wParam=65537 lParam=1"),
                                                   QStringLiteral("msg=0x8190 wParam=65538 lParam=1"),
                                                   QStringLiteral("msg=0x8190 wParam=65539 lParam=1")}));
}

// The lookup does not depend on the host answering at all: while it sleeps on a message, its
// window is still found by class and by handle.
TEST_F(HostBusTest, ASleepingHostIsStillFound)
{
    HostSimProcess host({QStringLiteral("--record"), recordPath, QStringLiteral("--handle"), QString::number(kHostHandle),
                         QStringLiteral("--delay"), QStringLiteral("20000")});
    ASSERT_TRUE(host.IsReady());
    DBusHostBus hostBus(bus.Connect());
    hostBus.SetTimeout(300ms);
    EXPECT_FALSE(hostBus.SendMessage(kHostHandle, WM_TMK_PRODUCT, ProductWParam(1, 1), 1));
    ASSERT_TRUE(WaitUntil([&] { return Record().size() == 1; }));
    EXPECT_EQ(hostBus.FindWindow(QStringLiteral("TForm_TMK6")), kHostHandle);
    EXPECT_TRUE(hostBus.IsWindow(kHostHandle));
}

// Where the downloader's sends are made from: the worker of the sequence, or the thread that owns
// the window itself, which keeps answering it while it waits, as a blocking send on Windows does.
enum class SenderThread { Worker, WindowsOwn };

class HostBusRoundTripTest : public HostBusTest, public testing::WithParamInterface<SenderThread> {};

// A host that sends the language message back while it handles a product message: the
// downloader's window answers it while its own send still waits, so both complete, and nothing
// is held up until a time-out.
TEST_P(HostBusRoundTripTest, TheLanguageMessageComesBackWhileTheProductMessageWaits)
{
    std::vector<ProductSend> sends{{ProductWParam(1, 1)}, {ProductWParam(2, 1)}, {ProductWParam(3, 1)}};
    BusWindow window(QStringLiteral("TfrmDownloader"), 0, bus.Connect());
    ASSERT_TRUE(window.IsRegistered());
    HostSimProcess host({QStringLiteral("--record"), recordPath, QStringLiteral("--handle"), QString::number(kHostHandle),
                         QStringLiteral("--reply-language"), QStringLiteral("--to-class"), QStringLiteral("TfrmDownloader")});
    ASSERT_TRUE(host.IsReady());

    std::unique_ptr<SequenceSender> worker;
    int ownDone = 0;
    const auto returned = [&] { return worker ? worker->Done() : ownDone; };
    // For each language message: how many of the product sends had returned when it arrived.
    std::vector<int> returnedWhenLanguageCame;
    QObject::connect(&window, &BusWindow::MessageReceived, [&](quint32 msg, quint32, qint32) {
        if (msg == WM_TMK_LANGUAGE)
            returnedWhenLanguageCame.push_back(returned());
    });

    if (GetParam() == SenderThread::Worker) {
        worker = std::make_unique<SequenceSender>(bus.Connect(), DBusHostBus::DefaultTimeout, sends);
        ASSERT_TRUE(WaitUntil([&] { return worker->Done() == 3; }, 30000));
        worker.reset();
    } else {
        DBusHostBus hostBus(bus.Connect());
        for (ProductSend& send : sends) {
            send.foundHandle = hostBus.FindWindow(QStringLiteral("TForm_TMK6"));
            send.answered = hostBus.SendMessage(send.foundHandle, WM_TMK_PRODUCT, send.wParam, 1);
            ++ownDone;
        }
    }

    for (const ProductSend& send : sends) {
        EXPECT_EQ(send.foundHandle, kHostHandle) << send.wParam;
        EXPECT_TRUE(send.answered) << send.wParam;
    }
    // Message n came back while send n (0-based) was still waiting.
    EXPECT_EQ(returnedWhenLanguageCame, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Record().size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Threads, HostBusRoundTripTest, testing::Values(SenderThread::Worker, SenderThread::WindowsOwn),
                         [](const testing::TestParamInfo<SenderThread>& info) {
                             return info.param == SenderThread::Worker ? "Worker" : "WindowsOwn";
                         });

// A window may be put on a connection of the caller's; it leaves that connection open when it goes.
TEST_F(HostBusTest, AWindowOnTheCallersConnection)
{
    QDBusConnection connection = bus.Connect();
    auto window = std::make_unique<BusWindow>(QStringLiteral("TfrmDownloader"), 777, connection);
    ASSERT_TRUE(window->IsRegistered());
    DBusHostBus hostBus(bus.Connect());
    EXPECT_EQ(hostBus.FindWindow(QStringLiteral("TfrmDownloader")), 777u);
    window.reset();
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(hostBus.FindWindow(QStringLiteral("TfrmDownloader")), 0u);
    EXPECT_FALSE(hostBus.IsWindow(777));
}

} // namespace
