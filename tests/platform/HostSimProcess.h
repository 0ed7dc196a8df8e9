#pragma once
// The host simulator (tools/hostsim) run as a child of the test.
#include <QProcess>
#include <QStringList>
#include <cstdint>

class HostSimProcess {
public:
    // Starts it with `arguments` and, in host mode, waits for its "ready" line.
    explicit HostSimProcess(const QStringList& arguments);
    // The same with another build of the simulator, such as an installed one.
    HostSimProcess(const QString& program, const QStringList& arguments);
    ~HostSimProcess();

    bool IsReady() const { return m_handle != 0; }
    std::uint32_t Handle() const { return m_handle; }

    // Runs hostsim in send mode to the end while this thread's events go on, so windows of the
    // test itself can answer it. Answers its exit code (-1 when it did not end in time) and
    // fills `output` with what it printed.
    static int RunSendMode(const QStringList& arguments, QString* output = nullptr);

private:
    QProcess m_process;
    std::uint32_t m_handle = 0;
};
