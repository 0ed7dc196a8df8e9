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

#include <memory>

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
    // The host answers long after the sender's bound; the send gives up and reports it.
    HostSimProcess host({QStringLiteral("--record"), recordPath, QStringLiteral("--handle"), QString::number(kHostHandle),
                         QStringLiteral("--delay"), QStringLiteral("20000")});
    ASSERT_TRUE(host.IsReady());

    DBusHostBus hostBus(bus.Connect());
    hostBus.SetTimeout(300ms);
    EXPECT_FALSE(hostBus.SendMessage(kHostHandle, WM_TMK_PRODUCT, ProductWParam(5, 2), 1));
    // It did reach the host, which is still busy with it.
    EXPECT_TRUE(WaitUntil([&] { return Record().size() == 1; }));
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

} // namespace
