/*
 * Carries out a run's side effects for the sequence: reports, host messages, digest and trust
 * checks, installer launches and waits at the end. Blocking work goes through two TSlowSteps
 * queues. m_steps takes download reports, host messages, checks and state saves; m_reportSteps
 * takes only the product list report. Answers come back through callbacks. Installers go to a
 * TInstallRunner configured once in the constructor. Which reports are sent and whether steps are
 * logged come from a TRunEffectsSetup, which From copies out of the policy. WhenSettled and
 * SettleAtOnce drain both queues.
 */
#include "RunEffects.h"

#include "GuardedStep.h"
#include "InstallRunner.h"
#include "ListIntegrity.h"
#include "ProgramPolicy.h"
#include "SlowSteps.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "common/Routines.h"
#include "net/Downloader.h"
#include "net/MultipartHttpDownloader.h"
#include "platform/HostBus.h"
#include "platform/HostMessages.h"
#include "platform/Trace.h"
#include "report/ReportValues.h"
#include "trust/PeCheck.h"
#include "trust/Sign.h"

namespace {

// Computed := the file's MD5 in upper case; true when it equals Expected without regard to case.
bool SameFileMD5(const QString& Expected, const QString& FileName, QString& Computed)
{
    // The trace shows the digest as FileDigestHex returns it; Computed is then upper-cased for the
    // caller.
    Computed = FileDigestHex(FileName);
    Trace(QStringLiteral("MD5F: ") + Computed);
    Computed = Computed.toUpper();
    return Expected.toUpper() == Computed;
}

} // namespace

TRunEffectsSetup TRunEffectsSetup::From(const IProgramPolicy& policy)
{
    // The policy's answers are copied once, so the setup keeps no reference to the policy.
    TRunEffectsSetup setup;
    setup.downloadReports = policy.SendsDownloadReports();
    setup.productListReport = policy.SendsProductListReport();
    setup.logsSteps = policy.LogsSteps();
    setup.installWaitLimitMs = policy.InstallWaitLimitMs();
    return setup;
}

TRunEffects::TRunEffects(const TFrontendServices& services, TRunEffectsSetup setup)
    : m_services(services)
    , m_setup(setup)
    , m_installs(std::make_unique<TInstallRunner>(m_services.launcher))
    , m_reportSteps(std::make_unique<TSlowSteps>())
    , m_steps(std::make_unique<TSlowSteps>())
{
    // The runner is configured here, before any Install call reaches it.
    m_installs->SetPollInterval(m_services.installPoll);
    m_installs->SetWaitLimit(m_setup.installWaitLimitMs);
    m_installs->SetWriteLog(m_setup.logsSteps);
}

TRunEffects::~TRunEffects() = default;

void TRunEffects::Note(const QString& line) const
{
    Trace(line);
    if (m_setup.logsSteps)
        WriteLog(line);
}

void TRunEffects::Report(int isSubmit, const TReportValues& v)
{
    // A report needs both a submit callback and the policy's consent; an unset service turns
    // reports off silently.
    if (!m_services.submitDownloaderInfo || !m_setup.downloadReports)
        return;
    // The ten values are copied into a list, so the queued closure no longer depends on v once
    // this returns.
    const QStringList fields{v.gid,     v.download_time, v.download_count, v.download_size, v.error_code,
                             v.success, v.app,           v.cancel,         v.lang,          v.md5};
    // The post waits for the endpoint (bounded); the GUI thread goes on meanwhile.
    m_steps->Run([submit = m_services.submitDownloaderInfo, isSubmit, fields] { submit(isSubmit, fields); });
}

void TRunEffects::ReportProductList(const QStringList& products)
{
    if (!m_setup.productListReport || !m_services.postProductListReport)
        return;
    // The products are copied into the closure, so the caller's list may change after this
    // returns.
    m_reportSteps->Run([post = m_services.postProductListReport, products] { post(products); });
}

// The host window is looked up and the message sent on the worker: a slow or hung host holds
// neither the window nor the downloads, and the messages still reach it in the order asked.
void TRunEffects::TellHost(std::uint32_t wParam, std::int32_t lParam)
{
    IHostBus* bus = m_services.hostBus;
    if (!bus)
        return;
    // m_hostWindow is captured when the message is queued, so a later SetHostWindow does not
    // redirect messages already asked.
    m_steps->Run([bus, handle = m_hostWindow, log = m_setup.logsSteps, wParam, lParam] {
        std::uint32_t window = handle;
        // With no window named, the host's main window is looked up afresh for each message; the
        // result is not cached.
        if (window == 0) {
            window = bus->FindWindow(QStringLiteral("TForm_TMK6"));
            if (log && wParam != RunWParam)
                WriteLog(QStringLiteral("SendMsgToTMK TMKHandle: %1").arg(window));
        }
        // When no window is found, the message is dropped and logged, whether or not steps are
        // logged.
        if (window == 0) {
            WriteLog(
                QStringLiteral("Host message not sent (no host window): wParam %1 lParam %2").arg(wParam).arg(lParam));
            return;
        }
        // No outcome retries, so the next queued message follows in every case.
        switch (bus->Send(window, WM_TMK_PRODUCT, wParam, lParam)) {
        case THostSend::Answered:
            break;
        case THostSend::Unanswered:
            // The host has it; it was only slow to say so.
            WriteLog(QStringLiteral("Host window %1 received wParam %2 lParam %3 but did not answer in time; going on")
                         .arg(window)
                         .arg(wParam)
                         .arg(lParam));
            break;
        case THostSend::NotDelivered:
            WriteLog(QStringLiteral("Host message not delivered to window %1: wParam %2 lParam %3")
                         .arg(window)
                         .arg(wParam)
                         .arg(lParam));
            break;
        }
    });
}

void TRunEffects::CheckDigests(const QString& file, const QString& md5, const QString& sha256,
                               std::function<void(bool same, QString computed)> done)
{
    struct Digest {
        bool same = false;
        QString computed;
    };
    m_steps->Run<Digest>(
        [md5, sha256, file] {
            Digest d;
            // && skips the SHA-256 check when the MD5 already differs; SameFileMD5 fills computed
            // either way.
            d.same = SameFileMD5(md5, file, d.computed) && SameFileSha256(sha256, file);
            return d;
        },
        [done = std::move(done)](Digest d) { done(d.same, d.computed); });
}

// The MD5 is computed only after the SHA-256 check holds.
void TRunEffects::DigestOfKeptDownload(const QString& file, const QString& sha256,
                                       std::function<void(QString md5)> done)
{
    // A SHA-256 the list gives must hold too; an empty digest never equals the list's MD5.
    m_steps->Run<QString>(
        [file, sha256] { return SameFileSha256(sha256, file) ? FileDigestHex(file).toUpper() : QString(); },
        std::move(done));
}

void TRunEffects::CheckTrust(const QString& file, std::function<void(TTrustFacts)> done)
{
    m_steps->Run<TTrustFacts>(
        [file] {
            TTrustFacts c;
            // GuardedValue gets 0 as the fallback size, with a label naming the file.
            c.size = GuardedValue(QStringLiteral("Size of ") + file, std::int64_t(0),
                                  [&] { return std::int64_t(GetDirSize(file)); });
            c.trusted = IsFileTrusted(file);
            // Only a CheckValidPE result of exactly 1 counts as a valid image.
            c.validImage = CheckValidPE(file) == 1;
            return c;
        },
        std::move(done));
}

void TRunEffects::Install(const QString& file, const QString& params, const QString& name, int order, int group,
                          TInstallThread::TInstallDoneEvent done)
{
    m_installs->StartInstall(file, params, name, order, group, std::move(done));
}

std::unique_ptr<TDownloader> TRunEffects::NewDownload() const
{
    // A supplied makeDownloader is used when set; otherwise a plain TDownloader is made.
    return m_services.makeDownloader ? m_services.makeDownloader() : std::make_unique<TDownloader>();
}

void TRunEffects::WaitForStateSaves(std::chrono::milliseconds limit)
{
    m_steps->Run([limit] {
        // The millisecond limit is narrowed to int. On a timeout only a log line is written, in
        // seconds: 2500 ms shows as 2.5 s.
        if (!TMultipartHttpDownloader::WaitForStateSaves(int(limit.count())))
            WriteLog(
                QStringLiteral("A download's state was not saved within %1 s of the end").arg(limit.count() / 1000.0));
    });
}

void TRunEffects::WhenSettled(std::function<void()> then)
{
    // The waits are chained: once m_steps drains, the callback waits on m_reportSteps, so then
    // runs after both. The captured this relies on m_steps being destroyed first.
    m_steps->WhenDone([this, then = std::move(then)]() mutable { m_reportSteps->WhenDone(std::move(then)); });
}

bool TRunEffects::SettleAtOnce(std::chrono::milliseconds limit)
{
    // Each queue gets the full limit, so this can block for up to twice limit; the second wait
    // runs even when the first times out.
    const bool steps = m_steps->WaitForSteps(limit);
    const bool reports = m_reportSteps->WaitForSteps(limit);
    return steps && reports;
}

bool TRunEffects::Idle() const
{
    // Both queues must be empty; a pending report alone keeps the object busy.
    return m_steps->Idle() && m_reportSteps->Idle();
}
