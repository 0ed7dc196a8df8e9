#pragma once
// What a run does to the world, apart from deciding what to do: report posts, messages to the
// host's window, digest and signature checks, installer waits, the step log and the saves at the
// run's end. The sequence (TfrmDownloader) decides what happens and when; this carries it out.
// Slow work runs on workers, and each answer comes back on the owner's thread in the order it
// was asked. Every check and wait the sequence no longer wants ends with this object: answers
// not yet delivered are dropped, installers already started run on as the processes they are.
#include "FrontendServices.h"
#include "InstallThread.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IProgramPolicy;
class TInstallRunner;
class TSlowSteps;
struct TReportValues;

// What the program's policy says about its effects, read once when the run is made.
struct TRunEffectsSetup {
    // Per-download reports (NorvikDownloader) and the product list report (FixpointDownloader).
    bool downloadReports = true;
    bool productListReport = false;
    // Steps go to Downloader.log as well as to the debug channel.
    bool logsSteps = false;
    // How long one installer is waited for; none waits for as long as it runs.
    std::optional<std::uint32_t> installWaitLimitMs;

    static TRunEffectsSetup From(const IProgramPolicy& policy);
};

// Facts about a downloaded file whose digest differs from the list's.
struct TTrustFacts {
    bool trusted = false;
    bool validImage = false;
    std::int64_t size = 0;
};

class TRunEffects {
public:
    TRunEffects(const TFrontendServices& services, TRunEffectsSetup setup);
    // Waits for the steps already asked (each bounded on its own); answers are dropped.
    ~TRunEffects();

    TRunEffects(const TRunEffects&) = delete;
    TRunEffects& operator=(const TRunEffects&) = delete;

    // A trace line, also written to Downloader.log by the program that logs its steps.
    void Note(const QString& line) const;

    // ---- reports ----
    // One download report; nothing for a program that sends none.
    void Report(int isSubmit, const TReportValues& values);
    // The product list report, on a worker of its own so that a slow endpoint holds no host
    // message; nothing for a program that sends none.
    void ReportProductList(const QStringList& products);

    // ---- the host's window ----
    // The window the command line named; 0 looks the host's main window up by its class for
    // each message.
    void SetHostWindow(std::uint32_t handle) { m_hostWindow = handle; }
    // A product's outcome (wParam from its order and group) or the run's end (wParam -1).
    void TellHost(std::uint32_t wParam, std::int32_t lParam);

    // ---- checks ----
    // Whether `file` has the list's MD5 (and SHA-256 when one is given); `done` gets the
    // answer and the MD5 computed, in upper case.
    void CheckDigests(const QString& file, const QString& md5, const QString& sha256,
                      std::function<void(bool same, QString computed)> done);
    // The MD5 of a finished download kept from an earlier run, in upper case; empty when the
    // SHA-256 the list gives does not hold.
    void DigestOfKeptDownload(const QString& file, const QString& sha256, std::function<void(QString md5)> done);
    // Size, image validity and signature of a file whose digest differs.
    void CheckTrust(const QString& file, std::function<void(TTrustFacts)> done);

    // ---- installers ----
    void Install(const QString& file, const QString& params, const QString& name, int order, int group,
                 TInstallThread::TInstallDoneEvent done);

    // ---- downloads ----
    std::unique_ptr<TDownloader> NewDownload() const;

    // ---- the end ----
    // Waits (on the worker, bounded) for the downloads' last state saves.
    void WaitForStateSaves(std::chrono::milliseconds limit);
    // `then` runs on the owner's thread once every step and report asked so far has gone.
    void WhenSettled(std::function<void()> then);
    // The same for an ending whose loop no longer turns: blocks up to `limit` for each worker;
    // true when everything went.
    bool SettleAtOnce(std::chrono::milliseconds limit);
    // No step is queued, running or waiting to be delivered.
    bool Idle() const;

private:
    TFrontendServices m_services;
    TRunEffectsSetup m_setup;
    std::uint32_t m_hostWindow = 0;
    std::unique_ptr<TInstallRunner> m_installs;
    std::unique_ptr<TSlowSteps> m_reportSteps;
    // Declared last: destroyed first, so no answer reaches a half-destroyed owner.
    std::unique_ptr<TSlowSteps> m_steps;
};
