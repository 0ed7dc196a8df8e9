#include "MultipartHttpDownloader.h"

#include "TransferState.h"
#include "common/IniFile.h"
#include "platform/Tick.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

QString N(std::int64_t v)
{
    return QString::number(qlonglong(v));
}

// A writer of an attempt before may still be recording the state file when the next attempt
// reads it; normally it is long done.
constexpr int kStateReadWaitMs = 10000;

// The blocks a transfer's bytes pass through are allocated on the network thread (the reply's
// blocks, the socket's buffer, up to a few MiB on loopback) and freed on the writer's. By default
// the allocator maps the large ones afresh every time and hands freed heap tops back to the
// system at once, so every block lands on new pages: a page fault every 4 KiB, a quarter of the
// transfer's CPU. Blocks up to 4 MiB come from the heap instead, and up to 16 MiB of freed memory
// stays for the next blocks; the process's memory stays bounded by what is in flight at most.
void KeepFreedBlocks()
{
    static const bool done = [] {
        ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
        return true;
    }();
    (void)done;
}

} // namespace

bool TMultipartHttpDownloader::WaitForStateSaves(int ms)
{
    return TFileWriter::WaitForClosing(ms);
}

bool TMultipartHttpDownloader::WaitForDisk(int ms)
{
    return !m_writer || m_writer->WaitIdle(ms);
}

void TMultipartHttpDownloader::Post(std::function<void(TMultipartHttpDownloader&)> call)
{
    // Events posted to an object that is freed before they come are dropped with it; the writer's
    // thread has ended by then (the destructor waits for it).
    QMetaObject::invokeMethod(
        this, [this, call = std::move(call)] { call(*this); }, Qt::QueuedConnection);
}

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    m_manager->setAutoDeleteReplies(false);
    m_timer.setInterval(TimerIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TMultipartHttpDownloader::TimerTick);
}

TMultipartHttpDownloader::~TMultipartHttpDownloader()
{
    m_timer.stop();
    // Normally told to close by the last checkpoint (the end, an abort); else it writes what it
    // has and closes the file. Either way its thread ends before this object is gone, so nothing
    // it posts can reach a freed transfer. The clients are children and go with this object;
    // their replies are aborted by them.
    m_writer.reset();
}

void TMultipartHttpDownloader::SetStateFileName(const QString& name)
{
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')))
        m_stateFileName = QStringLiteral("./") + name;
    else
        m_stateFileName = name;
}

void TMultipartHttpDownloader::Display(const QString& msg, int code)
{
    if (!OnDisplay)
        return;
    try {
        OnDisplay(*this, msg, code);
    } catch (...) {
        // A failing trace handler must not break the transfer.
    }
}

void TMultipartHttpDownloader::ShowStats()
{
    if (OnShowStats)
        OnShowStats(*this);
}

void TMultipartHttpDownloader::CopySettings(THttpCli& c) const
{
    c.URL = URL;
    c.Username = Username;
    c.Password = Password;
    c.Proxy = Proxy;
    c.ProxyPort = ProxyPort;
    c.SocksServer = SocksServer;
    c.SocksPort = SocksPort;
    c.SocksLevel = SocksLevel;
    c.ServerAuth = ServerAuth;
    c.ProxyAuth = ProxyAuth;
    c.ConnectTimeoutMs = ConnectTimeOutMs;
}

void TMultipartHttpDownloader::ClearParts()
{
    // Never freed at once: this may run inside one of their own events.
    for (TMyHttpCli* part : m_parts) {
        part->OnRequestDone = nullptr;
        part->OnDocData = nullptr;
        part->OnHeaderEnd = nullptr;
        part->OnLocationChange = nullptr;
        part->OnMayRead = nullptr;
        part->Abort();
        part->deleteLater();
    }
    m_parts.clear();
}

// ---- probe ----------------------------------------------------------------------------------

void TMultipartHttpDownloader::Start()
{
    m_beginTime = GetTickCount();
    if (PartCount < 1)
        throw std::range_error("PartCount must be positive");
    m_abortFlag = false;
    m_ended = false;
    m_rangesOk = true;
    m_probeStatus = 0;
    m_fileError = 0;
    m_readPaused = false;
    m_validator.clear();
    m_contentLength = 0;
    m_totalCount = 0;
    m_prevTotalCount = 0;
    m_prevTick = GetTickCount();
    m_startTime = QDateTime::currentDateTime();
    m_elapsedTime = 0;
    m_curSpeed = 0;
    m_percentDone = 0;
    ShowStats();

    ClearParts();
    if (m_probe) {
        m_probe->OnRequestDone = nullptr;
        m_probe->Abort();
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    if (m_tunnelCheck) {
        m_tunnelCheck->Cancel();
        m_tunnelCheck->deleteLater();
        m_tunnelCheck = nullptr;
    }
    // The watchdog runs from here, so a server that never answers ends in a time-out.
    m_timer.setInterval(TimerIntervalMs);
    m_timer.start();
    if (NeedsTunnelCheck()) {
        const QUrl url(URL);
        TTunnelCheck::Settings settings;
        settings.proxyHost = Proxy;
        settings.proxyPort = ProxyPortNumber(ProxyPort, 80);
        settings.targetHost = url.host();
        settings.targetPort = quint16(url.port(443));
        settings.user = Username;
        settings.password = Password;
        settings.deadlineMs = TunnelCheckMs;
        m_tunnelCheck = new TTunnelCheck(settings, this);
        m_tunnelCheck->OnDone = [this](TTunnelCheck::Outcome outcome, const QString& detail) { TunnelChecked(outcome, detail); };
        m_tunnelCheck->Start();
        Display(QStringLiteral("Tunnel check: ") + Proxy + QLatin1Char(':') + QString::number(settings.proxyPort) + QStringLiteral(" to ")
                + url.host() + QLatin1Char(':') + QString::number(settings.targetPort));
        return;
    }
    StartProbe();
}

bool TMultipartHttpDownloader::NeedsTunnelCheck() const
{
    return !Proxy.isEmpty() && SocksServer.isEmpty() && ProxyAuth != THttpAuth::httpAuthNone
           && QUrl(URL).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

void TMultipartHttpDownloader::TunnelChecked(TTunnelCheck::Outcome outcome, const QString& detail)
{
    if (m_tunnelCheck) {
        m_tunnelCheck->deleteLater();
        m_tunnelCheck = nullptr;
    }
    if (m_abortFlag)
        return;
    if (outcome != TTunnelCheck::Outcome::Refused) {
        Display(QStringLiteral("Tunnel check: ") + detail);
        StartProbe();
        return;
    }
    m_timer.stop();
    const int err = int(QNetworkReply::ProxyAuthenticationRequiredError);
    Display(QStringLiteral("Tunnel refused: ") + detail, err);
    ReportEnd(err, QStringLiteral("Proxy authentication failed: ") + detail, false);
}

void TMultipartHttpDownloader::StartProbe()
{
    m_probe = new TMyHttpCli(m_manager, this);
    CopySettings(*m_probe);
    m_probe->OnRequestDone = [this](THttpCli& c, int err) { ProbeRequestDone(c, err); };
    // The size and the validator come from the headers alone; a HEAD request never pulls a body.
    m_probe->HeadOnly = true;
    m_probe->GetASync();
    Display(QStringLiteral("Start-GetASync"));
}

// Judged when the request has ended, on the answer that ended it: the manager may have followed
// redirections or sent a hop again, and only the final answer describes the resource.
void TMultipartHttpDownloader::ProbeHeaderEnd(THttpCli& probe)
{
    const int status = probe.StatusCode();
    m_probeStatus = status;
    if (probe.ContentLength() > 0) {
        Display(QStringLiteral("HeaderEnd ContentLength = ") + N(probe.ContentLength()));
        Display(QStringLiteral("HeaderEnd AcceptRanges = ") + probe.AcceptRanges());
        Display(QStringLiteral("HeaderEnd DocName = ") + probe.DocName());
    }
    Display(QStringLiteral("HeaderEnd StatusCode = ") + QString::number(status) + QLatin1Char(' ') + probe.ReasonPhrase(), status);
    Display(QStringLiteral("HeaderEnd Location = ") + probe.Location() + QLatin1Char(' ') + probe.ReasonPhrase(), status);
    if (!probe.Location().isEmpty() && probe.Location().compare(URL, Qt::CaseInsensitive) != 0) {
        Display(QStringLiteral("HeaderEnd Change URL = ") + probe.Location() + QLatin1Char(' ') + probe.ReasonPhrase(), status);
        URL = probe.Location();
    }
    if (status == 200) {
        // 0 is not taken from the probe: an empty resource is confirmed by the fetch itself, whose
        // answer must say so.
        m_contentLength = probe.ContentLength() > 0 ? probe.ContentLength() : -1;
        if (RefuseTooLarge(m_contentLength))
            return;
        // Parts need byte ranges; without them the resource comes as one stream.
        m_rangesOk = probe.AcceptRanges().contains(QLatin1String("bytes"), Qt::CaseInsensitive);
        m_validator = probe.Validator();
        if (!m_validator.isEmpty())
            Display(QStringLiteral("HeaderEnd Validator = ") + m_validator);
        ShowStats();
    } else if (status == 405 || status == 501) {
        // No HEAD here: the size is learnt from the fetch.
        m_contentLength = -1;
        m_rangesOk = false;
    }
}

void TMultipartHttpDownloader::ProbeRequestDone(THttpCli& probe, int err)
{
    Display(QStringLiteral("GetASyncRequestDone"));
    if (m_abortFlag)
        return;
    if (err == 0)
        ProbeHeaderEnd(probe);
    if (m_ended)
        return;
    if (err == 0 && (m_contentLength > 0 || m_contentLength < 0)) {
        Display(QStringLiteral("GetASyncRequestDone - FMsg_WM_START_MULTI"));
        QMetaObject::invokeMethod(this, &TMultipartHttpDownloader::StartParts, Qt::QueuedConnection);
    } else if (err != 0) {
        m_timer.stop();
        const QString why = probe.ErrorText().isEmpty() ? QStringLiteral("the request failed") : probe.ErrorText();
        Display(QStringLiteral("Request failed: ") + why + QStringLiteral("; URL ") + probe.URL + QStringLiteral("; proxy ") + probe.ProxyText(), err);
        ReportEnd(err, why, false);
    } else {
        m_timer.stop();
        Display(QStringLiteral("StatusCode = ") + QString::number(probe.StatusCode()) + QLatin1Char(' ') + probe.ReasonPhrase(), err);
        ReportEnd(probe.StatusCode(), probe.ReasonPhrase(), false);
    }
}

// ---- parts ----------------------------------------------------------------------------------

void TMultipartHttpDownloader::StartParts()
{
    if (m_abortFlag)
        return;
    KeepFreedBlocks();
    if (m_probe) {
        m_probe->OnRequestDone = nullptr;
        m_probe->OnHeaderEnd = nullptr;
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    ClearParts();
    // A server that sends no length: the state of an earlier transfer that fetched the file to
    // its end tells its length, so it is not fetched again.
    std::int64_t finished = -1;
    const TTransferStateFile stateFile(m_stateFileName);
    if (m_contentLength < 0 && !m_discardState && stateFile.Exists()) {
        WaitForStateSaves(kStateReadWaitMs);
        finished = stateFile.FinishedLength(UseIfRange ? m_validator : QString(), FileStream ? FileStream->Size() : -1);
        if (finished > 0) {
            Display(QStringLiteral("************* No length sent; the state file records all ") + N(finished)
                    + QStringLiteral(" bytes as fetched"));
            m_contentLength = finished;
            m_rangesOk = false;
        }
    }
    const std::vector<TPartLayout> layout = SplitIntoParts(m_contentLength, PartCount, m_rangesOk);
    const int n = int(layout.size());
    if (n != PartCount)
        Display(m_rangesOk ? QStringLiteral("Parts reduced to ") + QString::number(n) + QStringLiteral(" for ContentLength = ") + N(m_contentLength)
                           : QStringLiteral("No byte ranges: fetching as one stream"));
    for (const TPartLayout& l : layout) {
        auto* part = new TMyHttpCli(m_manager, this);
        part->Index = l.Index;
        part->Ranged = l.Ranged;
        part->StartOffset = l.StartOffset;
        part->EndOffset = l.EndOffset;
        part->Need = l.Need;
        // The replies together hold at most ReadBudget, whatever the number of parts.
        part->ReadBufferSize = std::clamp<std::int64_t>(ReadBudget / n, 64 * 1024, 512 * 1024);
        m_parts.push_back(part);
    }
    if (m_discardState)
        Display(QStringLiteral("Earlier progress discarded"));
    else if (finished > 0)
        m_parts.front()->DataCount = finished;
    else
        LoadState();

    m_totalCount = 0;
    for (TMyHttpCli* part : m_parts) {
        CopySettings(*part);
        part->OnDocData = [this, part](THttpCli&, QByteArray chunk) { PartDocData(*part, std::move(chunk)); };
        part->OnRequestDone = [this, part](THttpCli&, int err) { PartRequestDone(*part, err); };
        part->OnLocationChange = [this, part](THttpCli&) { PartLocationChange(*part); };
        part->OnHeaderEnd = [this, part](THttpCli&) { PartHeaderEnd(*part); };
        part->Done = part->Complete();
        m_totalCount += part->DataCount;
    }
    m_prevTotalCount = m_totalCount;
    m_loadedCount = m_totalCount;
    m_beginTime = GetTickCount();
    m_lastSave = m_beginTime;

    bool all = true;
    for (TMyHttpCli* part : m_parts)
        all = all && part->Done;
    if (all) {
        AllPartsDone(200, QStringLiteral("Check the last time download finished"));
        return;
    }
    if (FileStream && !FileStream->IsWritable()) {
        // Opened only for reading as a finished file, but bytes are missing after all.
        QString error;
        if (!FileStream->MakeWritable(error)) {
            const int err = errno != 0 ? errno : EIO;
            Display(QStringLiteral("Cannot open the file for writing: ") + error, err);
            FileFailed(err);
            return;
        }
    }
    if (!m_writer && FileStream && FileStream->IsWritable()) {
        // The writer's own descriptor: closing the stream here never pulls it from under a
        // write, and the writer closes its one on its thread.
        const int fd = ::fcntl(FileStream->Descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            m_writer = TFileWriter::Start(
                fd, WriteBudget, [this] { Post([](TMultipartHttpDownloader& t) { t.WriterDrained(); }); },
                [this](TFileWriter::Failure f) { Post([f](TMultipartHttpDownloader& t) { t.WriteFailed(f); }); });
            m_writerClosed = false;
            m_writerEnded = false;
            m_checkpointQueued = false;
        }
        if (!m_writer)
            Display(QStringLiteral("No writer thread: the file is written as the bytes come"));
    }
    m_firstSaveDone = false;
    for (TMyHttpCli* part : m_parts) {
        part->OnMayRead = [this](THttpCli&) { return !m_readPaused; };
        if (!part->Done)
            IssuePart(*part);
    }
    m_timer.start();
    // The first checkpoint on time rather than on the tick after it; without bytes by then, a
    // later tick takes it.
    QTimer::singleShot(FirstSaveMs, this, [this] {
        if (!m_abortFlag && !m_ended && !m_firstSaveDone && !m_parts.empty() && m_totalCount != m_loadedCount)
            Checkpoint(false);
    });
    Display(QStringLiteral("WMStartMulti-GetASync"));
}

void TMultipartHttpDownloader::LoadState()
{
    std::vector<TPartLayout> layout;
    for (const TMyHttpCli* part : m_parts)
        layout.push_back({part->Index, part->StartOffset, part->EndOffset, part->Need, part->Ranged});
    const std::int64_t localSize = FileStream ? FileStream->Size() : -1;
    // The last save of the attempt before may still be on its way.
    WaitForStateSaves(kStateReadWaitMs);
    const std::vector<std::int64_t> counts = TTransferStateFile(m_stateFileName)
                                                 .ResumeCounts(
                                                     m_contentLength, m_validator, layout, localSize,
                                                     [this](const QString& msg) { Display(msg); }, UseIfRange);
    for (std::size_t i = 0; i < m_parts.size(); ++i)
        m_parts[i]->DataCount = counts[i];
}

void TMultipartHttpDownloader::IssuePart(TMyHttpCli& part)
{
    CopySettings(part);
    part.Done = false;
    part.SurplusTraced = false;
    part.ReceivedThisRequest = 0;
    if (m_fileError)
        return;
    if (part.Ranged) {
        part.RangeBegin = part.StartOffset + part.DataCount;
        part.RangeEnd = part.EndOffset;
        part.IfRange = UseIfRange ? m_validator : QString();
    } else {
        // A stream without ranges always starts from the first byte.
        m_totalCount -= part.DataCount;
        part.DataCount = 0;
    }
    part.GetASync();
}

void TMultipartHttpDownloader::PartHeaderEnd(TMyHttpCli& part)
{
    if (m_abortFlag)
        return;
    const int status = part.StatusCode();
    if (!part.Ranged) {
        // The size of a stream the probe could not learn: its own answer's length, when it
        // gives one, is what the stream has to bring.
        if (status == 200 && part.Need < 0 && part.ContentLength() >= 0) {
            part.Need = part.ContentLength();
            m_contentLength = part.Need;
            if (RefuseTooLarge(m_contentLength))
                return;
            ShowStats();
        }
        return;
    }
    const std::int64_t asked = part.RequestedBegin();
    const bool wrongStart = (status == 206 && part.ContentRangeBegin() >= 0 && part.ContentRangeBegin() != asked);
    if (status == 200 && asked > 0 && !part.IfRange.isEmpty()) {
        // The whole resource in answer to If-Range: it is no longer the one the parts began.
        RemoteChanged(part, QStringLiteral("status 200 for If-Range ") + part.IfRange);
        return;
    }
    if (status == 206 && m_contentLength > 0 && part.ContentRangeTotal() >= 0 && part.ContentRangeTotal() != m_contentLength) {
        RemoteChanged(part, QStringLiteral("its length is now ") + N(part.ContentRangeTotal()) + QStringLiteral(", was ") + N(m_contentLength));
        return;
    }
    if ((status == 200 && asked > 0) || wrongStart) {
        // The server sends other bytes than the range asked for; writing them at this part's
        // offset would corrupt the file.
        Display(QStringLiteral("Index = ") + QString::number(part.Index) + QStringLiteral(" Status = ") + QString::number(status)
                + QStringLiteral(" for Range from ") + N(asked) + QStringLiteral(": server ignores ranges, fetching as one stream"), status);
        m_rangesOk = false;
        QMetaObject::invokeMethod(this, &TMultipartHttpDownloader::SwitchToOneStream, Qt::QueuedConnection);
        for (TMyHttpCli* p : m_parts) {
            p->OnDocData = nullptr;
            p->OnRequestDone = nullptr;
        }
    }
}

void TMultipartHttpDownloader::RemoteChanged(TMyHttpCli& part, const QString& why)
{
    for (TMyHttpCli* p : m_parts) {
        p->OnDocData = nullptr;
        p->OnRequestDone = nullptr;
        p->OnHeaderEnd = nullptr;
        p->Abort();
    }
    m_timer.stop();
    const int status = part.StatusCode();
    // Without If-Range the session has started over for a change before.
    if (!m_changeRestarted && UseIfRange) {
        // A validator that changes on every answer (or a HEAD that disagrees with the GET) would
        // make every attempt start over for ever: once is enough.
        m_changeRestarted = true;
        UseIfRange = false;
        m_discardState = true;
        Display(QStringLiteral("The remote file changed under the transfer (") + why + QStringLiteral(", part ") + QString::number(part.Index)
                    + QStringLiteral("): starting over once from byte 0; later answers are taken as they come without If-Range and the file's digest decides"),
                status);
        QMetaObject::invokeMethod(this, &TMultipartHttpDownloader::Start, Qt::QueuedConnection);
        return;
    }
    Display(QStringLiteral("The remote file changed again (") + why + QStringLiteral(", part ") + QString::number(part.Index)
                + QStringLiteral("): this attempt fails"),
            status);
    m_ended = true;
    // Reported on a later turn: this runs inside a part's own event.
    QMetaObject::invokeMethod(this, [this] {
        if (!m_abortFlag)
            ReportEnd(RemoteChangedCode, QStringLiteral("The remote file keeps changing"), false);
    }, Qt::QueuedConnection);
}

void TMultipartHttpDownloader::SwitchToOneStream()
{
    if (m_abortFlag)
        return;
    m_totalCount = 0;
    // LoadState refuses counts of a ranged layout for the single stream.
    StartParts();
}

void TMultipartHttpDownloader::PartDocData(TMyHttpCli& part, QByteArray chunk)
{
    std::int64_t count = chunk.size();
    if (count <= 0 || m_abortFlag)
        return;
    if (!FileStream) {
        Display(QStringLiteral("***************** Waring FFilestream is Null"));
        return;
    }
    if (RefuseTooLarge(part.StartOffset + part.DataCount + count))
        return;
    if (part.Need >= 0) {
        const std::int64_t room = part.Need - part.DataCount;
        if (count > room) {
            if (!part.SurplusTraced) {
                part.SurplusTraced = true;
                Display(QStringLiteral("Index = ") + QString::number(part.Index) + QStringLiteral(" received bytes beyond its range; dropped"));
            }
            count = std::max<std::int64_t>(room, 0);
            if (count == 0)
                return;
            chunk.truncate(qsizetype(count));
        }
    }
    const std::int64_t offset = part.StartOffset + part.DataCount;
    if (m_writer && !m_writerClosed) {
        // The block goes to the writer as the reply handed it over.
        m_writer->Write(part.Index, offset, std::move(chunk));
        if (m_writer->OverBudget())
            m_readPaused = true;
    } else if (!FileStream->WriteAt(offset, chunk.constData(), count)) {
        const int err = errno;
        Display(QStringLiteral("Write failed at ") + N(offset) + QStringLiteral(" Index = ")
                    + QString::number(part.Index),
                err);
        // Asking again cannot help a full or read-only disk: the transfer ends here.
        FileFailed(err);
        return;
    }
    part.DataCount += count;
    part.ReceivedThisRequest += count;
    m_totalCount += count;
}

void TMultipartHttpDownloader::PartLocationChange(TMyHttpCli& part)
{
    Display(QStringLiteral("LocationChange = ") + part.Location());
    Display(QStringLiteral("Index = ") + QString::number(part.Index) + QStringLiteral(" FStartOffset:") + N(part.StartOffset)
            + QStringLiteral(" FDataCount:") + N(part.DataCount));
    // The redirected request carries the same Range header, which asks for the same bytes.
}

void TMultipartHttpDownloader::PartRequestDone(TMyHttpCli& part, int err)
{
    const int status = part.StatusCode();
    const bool okStatus = status == 206 || status == 200;
    if (!part.Ranged && err == 0 && status == 200 && part.ContentLength() >= 0 && part.Need != part.ContentLength()) {
        // The length of the answer that ended the request is the one that counts.
        part.Need = part.ContentLength();
        m_contentLength = part.Need;
    }
    if (part.Need < 0) // size unknown: the stream is whole when it ends well, and not empty
        part.Done = m_abortFlag || (err == 0 && okStatus && part.DataCount > 0);
    else
        part.Done = part.Complete() || m_abortFlag;

    if (m_abortFlag) {
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral(" Aborted"), 503);
        AllPartsDone(503, QStringLiteral("Transfert aborted"));
    } else if (m_fileError) {
        return;
    } else if (err != 0) {
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral("  Error: ")
                    + (part.ErrorText().isEmpty() ? QStringLiteral("the request failed") : part.ErrorText()) + QStringLiteral("; URL ") + part.URL
                    + QStringLiteral("; proxy ") + part.ProxyText(),
                err);
        RestartPart(part);
    } else if (okStatus && !part.Done) {
        // The connection ended before the part's bytes were all there.
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral(" ended early: DataCount = ")
                    + N(part.DataCount) + QStringLiteral(" of ") + N(part.Need), 0);
        RestartPart(part);
    } else if (okStatus) {
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral(" OK"), 200);
        if (part.Need < 0)
            StreamLengthKnown(part);
        AllPartsDone(200, QStringLiteral("OK"));
    } else {
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral("  Status = ") + QString::number(status), status);
        RestartPart(part);
    }
}

void TMultipartHttpDownloader::StreamLengthKnown(TMyHttpCli& part)
{
    // Recorded as a stream of known length is, so a later transfer finds it finished.
    m_contentLength = m_totalCount;
    part.Need = part.DataCount;
    part.EndOffset = part.StartOffset + part.DataCount;
}

void TMultipartHttpDownloader::RestartPart(TMyHttpCli& part)
{
    part.Done = false;
    // A request that brought bytes goes on at once from where they end; one that brought none
    // waits, longer after every such failure in a row, so a failing server is not hammered. A
    // stream without ranges starts again from its first byte, so its bytes do not count.
    int pause = 0;
    if (part.ReceivedThisRequest > 0 && part.Ranged) {
        part.NextPauseMs = 0;
    } else {
        pause = part.NextPauseMs > 0 ? part.NextPauseMs : RestartPauseMs;
        part.NextPauseMs = std::min(std::max(pause, 1) * 2, std::max(MaxRestartPauseMs, RestartPauseMs));
    }
    Display(QStringLiteral("Restarting ") + QString::number(part.Index) + QStringLiteral(" in ") + QString::number(pause) + QStringLiteral(" ms"));
    // The pause runs on the event loop instead of a nested wait; the part object is the timer's
    // context, so a part freed in the meantime is never touched.
    QTimer::singleShot(pause, &part, [this, p = &part] {
        if (!m_abortFlag && !m_fileError && p->OnRequestDone)
            IssuePart(*p);
    });
}

// No request after this one: every part stops, and what is in flight is dropped.
void TMultipartHttpDownloader::StopParts()
{
    for (TMyHttpCli* part : m_parts) {
        part->OnDocData = nullptr;
        part->OnRequestDone = nullptr;
        part->OnHeaderEnd = nullptr;
        part->OnLocationChange = nullptr;
        part->Abort();
    }
}

bool TMultipartHttpDownloader::RefuseTooLarge(std::int64_t length)
{
    if (MaxLength <= 0 || length <= MaxLength)
        return false;
    if (m_ended || m_abortFlag)
        return true;
    m_ended = true;
    m_timer.stop();
    StopParts();
    if (m_probe) {
        m_probe->OnRequestDone = nullptr;
        m_probe->OnHeaderEnd = nullptr;
        m_probe->Abort();
    }
    const QString text
        = QStringLiteral("the remote file is larger than %1 bytes (%2 or more)").arg(MaxLength).arg(length);
    Display(QStringLiteral("Refused: ") + text);
    // Reported on a later turn: this runs inside a request's own event.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (!m_abortFlag)
                ReportEnd(TooLargeCode, text, false);
        },
        Qt::QueuedConnection);
    return true;
}

void TMultipartHttpDownloader::FileFailed(int err)
{
    if (m_fileError || m_abortFlag)
        return;
    m_fileError = err != 0 ? err : EIO;
    m_timer.stop();
    StopParts();
    Display(QStringLiteral("File write failed: ") + QString::fromLocal8Bit(std::strerror(m_fileError)) + QStringLiteral(": the transfer ends"), m_fileError);
    // What the file holds so far is recorded if the disk still takes the state; a failed save
    // keeps the previous state file.
    Checkpoint(true);
    m_ended = true;
    const QString text = QStringLiteral("File write failed: ") + QString::fromLocal8Bit(std::strerror(m_fileError));
    // Reported on a later turn: this runs inside a part's own event.
    QMetaObject::invokeMethod(this, [this, text] {
        if (!m_abortFlag)
            ReportEnd(FileErrorCode, text, false);
    }, Qt::QueuedConnection);
}

void TMultipartHttpDownloader::WriteFailed(const TFileWriter::Failure& failure)
{
    if (m_fileError || m_abortFlag)
        return;
    Display(QStringLiteral("Write failed at ") + N(failure.offset) + QStringLiteral(" Index = ")
                + QString::number(failure.part),
            failure.error);
    FileFailed(failure.error);
}

void TMultipartHttpDownloader::WriterDrained()
{
    if (!m_readPaused)
        return;
    m_readPaused = false;
    if (m_abortFlag || m_fileError)
        return;
    // A part's end held back for its last bytes may come from here, and with it the
    // transfer's: the list may change under the loop.
    std::vector<QPointer<TMyHttpCli>> parts(m_parts.begin(), m_parts.end());
    for (const QPointer<TMyHttpCli>& part : parts)
        if (part && !m_readPaused && !m_abortFlag && !m_fileError)
            part->ResumeReading();
}

void TMultipartHttpDownloader::AllPartsDone(int code, const QString& text)
{
    for (TMyHttpCli* part : m_parts)
        if (!part->Done)
            return;
    m_timer.stop();
    TimerTick();
    ReportEnd(code, text, true);
}

void TMultipartHttpDownloader::ReportEnd(int code, const QString& text, bool allDoneTrace)
{
    m_ended = true;
    m_pendingDone = PendingDone{code, text, allDoneTrace};
    // The owner hears of the end once every byte handed to the writer is written and its
    // descriptor closed.
    if (m_writer && !m_writerClosed)
        Checkpoint(true, false);
    DeliverPendingEnd();
}

void TMultipartHttpDownloader::DeliverPendingEnd()
{
    if (!m_pendingDone)
        return;
    // The writer still works: the end is reported when it has closed the file (CheckpointDone),
    // so no descriptor of the file is open for writing any more when the owner hears of it.
    if (m_writer && m_writerClosed && !m_writerEnded)
        return;
    const PendingDone done = *m_pendingDone;
    m_pendingDone.reset();
    if (m_abortFlag)
        return;
    if (m_writer && m_writer->Failed() && !m_fileError) {
        // A write failed behind the parts' backs: that, not this, is the transfer's end. The
        // saves so far counted only what was written.
        WriteFailed(m_writer->FirstFailure());
        return;
    }
    if (done.allDoneTrace)
        Display(QStringLiteral("All done"));
    if (OnRequestDone)
        OnRequestDone(*this, done.code, done.text);
}

// ---- statistics, watchdog, saving -----------------------------------------------------------

void TMultipartHttpDownloader::TimerTick()
{
    bool allDone = !m_parts.empty();
    for (TMyHttpCli* part : m_parts)
        allDone = allDone && part->Done;

    const std::uint32_t now = GetTickCount();
    const std::uint32_t span = now - m_prevTick;
    if (span > 0)
        m_curSpeed = double(m_totalCount - m_prevTotalCount) * 8.0 / double(span);
    m_elapsedTime = double(m_startTime.msecsTo(QDateTime::currentDateTime())) / 86400000.0;
    m_percentDone = m_contentLength > 0 ? double(m_totalCount) * 100.0 / double(m_contentLength) : 0.0;
    ShowStats();
    m_prevTick = now;

    // Bytes the writer puts on a slow disk are progress too, while the parts wait for it.
    const std::int64_t written = m_writer ? m_writer->WrittenTotal() : 0;
    const bool writing = written != m_prevWritten;
    m_prevWritten = written;
    if (m_totalCount == m_prevTotalCount && !writing) {
        if (!allDone && !m_abortFlag && now - m_beginTime > TimeOutMs) {
            Display(QStringLiteral("Time out!: CurrTick: ") + QString::number(now) + QStringLiteral(" FBeginTime:") + QString::number(m_beginTime));
            if (OnTimeOut)
                OnTimeOut(*this);
        }
    } else {
        m_beginTime = GetTickCount();
    }
    m_prevTotalCount = m_totalCount;

    if (allDone) {
        m_timer.stop();
        const double ms = m_elapsedTime * 86400000.0;
        if (ms > 0)
            m_curSpeed = double(m_totalCount) * 8.0 / ms;
        ShowStats();
        // A file opened only for reading was finished before: nothing to record.
        if (!m_abortFlag && FileStream && FileStream->IsWritable()) {
            // The last flush can take a while on a slow disk; the transfer reports its end once
            // the writer has closed the file (AllPartsDone). An older, longer file under the same
            // name keeps no bytes beyond the resource.
            Checkpoint(true, true, m_contentLength);
        }
        FileStream.reset();
        Display(QStringLiteral("Done"));
    } else if (!m_abortFlag && !m_parts.empty()) {
        // The first checkpoint comes as soon as these parts have brought bytes, then one every
        // SaveIntervalMs.
        const bool first
            = !m_firstSaveDone && m_totalCount != m_loadedCount && now - m_lastSave >= std::uint32_t(FirstSaveMs);
        if (first || now - m_lastSave >= std::uint32_t(SaveIntervalMs))
            Checkpoint(false);
    }
}

bool TMultipartHttpDownloader::CountsConsistent()
{
    if (m_contentLength > 0 && m_totalCount > m_contentLength) {
        Display(QStringLiteral("******** Warning: FTotalCount > ContentLength FTotalCount: ") + N(m_totalCount)
                + QStringLiteral(" ContentLength: ") + N(m_contentLength));
        return false;
    }
    return true;
}

void TMultipartHttpDownloader::Checkpoint(bool last, bool saveState, std::int64_t trimTo)
{
    // A periodic checkpoint still waits in the queue: the next tick asks again.
    if (!last && m_checkpointQueued)
        return;
    m_lastSave = GetTickCount();
    saveState
        = saveState && m_contentLength > 0 && !m_parts.empty() && !m_stateFileName.isEmpty() && CountsConsistent();
    if (saveState)
        m_firstSaveDone = true;
    const bool endWriter = last && m_writer && !m_writerClosed;
    if (m_writer && !m_writerClosed) {
        // The counts are taken now; every byte they take in was handed to the writer before
        // this job, which the writer reaches only after those writes.
        std::optional<TFileWriter::Save> save;
        if (saveState)
            save = TFileWriter::Save{m_stateFileName, TakeSnapshot()};
        if (endWriter) {
            m_writerClosed = true;
            m_writer->Close(trimTo, std::move(save), [this](int result) {
                Post([result](TMultipartHttpDownloader& t) { t.CheckpointDone(result, true); });
            });
        } else if (save) {
            m_checkpointQueued = true;
            m_writer->Checkpoint(std::move(*save), [this](int result) {
                Post([result](TMultipartHttpDownloader& t) { t.CheckpointDone(result, false); });
            });
        }
        if (last)
            FileStream.reset();
        return;
    }
    if (m_writer && saveState) {
        // The writer has closed the file already, with the last checkpoint: nothing is newer.
        return;
    }
    // No writer thread: the bytes went to the file as they came; the rest happens here.
    int result = 0;
    if (FileStream && FileStream->IsOpen()) {
        if (last && trimTo >= 0 && FileStream->IsWritable() && FileStream->Size() > trimTo
            && !FileStream->Resize(trimTo))
            result = errno != 0 ? errno : EIO;
        if (saveState && result == 0 && FileStream->IsWritable() && !FileStream->Flush())
            result = errno != 0 ? errno : EIO;
    }
    if (saveState && result == 0 && !TTransferStateFile(m_stateFileName).Write(TakeSnapshot()))
        result = -(errno != 0 ? errno : EIO);
    if (last)
        FileStream.reset();
    if (saveState)
        ReportSaveResult(result);
}

void TMultipartHttpDownloader::CheckpointDone(int result, bool last)
{
    if (last)
        m_writerEnded = true;
    else
        m_checkpointQueued = false;
    ReportSaveResult(result);
    if (!last)
        return;
    if (m_deleteWhenClosed) {
        deleteLater();
        return;
    }
    DeliverPendingEnd();
}

void TMultipartHttpDownloader::DeleteWhenClosed()
{
    OnDisplay = nullptr;
    OnRequestDone = nullptr;
    OnShowStats = nullptr;
    OnTimeOut = nullptr;
    m_timer.stop();
    if (m_writer && !m_writerClosed)
        Checkpoint(true, false);
    if (m_writer && !m_writerEnded)
        m_deleteWhenClosed = true;
    else
        deleteLater();
}

void TMultipartHttpDownloader::ReportSaveResult(int result)
{
    if (result > 0)
        Display(QStringLiteral("Flush failed: state not saved: ") + QString::fromLocal8Bit(std::strerror(result)), result);
    else if (result < 0)
        Display(QStringLiteral("Save state failed: ") + m_stateFileName + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(-result))
                    + QStringLiteral("; the previous state file is kept"), 0);
}

void TMultipartHttpDownloader::Abort()
{
    m_abortFlag = true;
    m_timer.stop();
    std::int64_t sum = 0;
    if (m_tunnelCheck)
        m_tunnelCheck->Cancel();
    try {
        if (m_probe)
            m_probe->Abort();
        for (TMyHttpCli* part : m_parts) {
            part->Abort();
            sum += part->DataCount;
        }
    } catch (const std::exception& e) {
        Display(QStringLiteral("******** Warning: Exception: ") + QString::fromLocal8Bit(e.what()));
        return;
    }
    // What an ended transfer had to record was recorded when it ended; its file may have been
    // set aside since.
    if (m_ended)
        return;
    if (m_totalCount != sum)
        Display(QStringLiteral("******** Warning: FTotalCount<> ACurrPartTotalCount"));
    Display(QStringLiteral("******** FTotalCount: ") + N(m_totalCount) + QStringLiteral(" ACurrPartTotalCount: ") + N(sum));
    // Before the parts have started there is nothing new to record, and an earlier state file
    // must not lose its counts. The flush and the save run on their own thread, which also
    // closes the file: an owner freeing the transfer on the GUI thread never waits for the disk.
    if (m_contentLength > 0 && !m_parts.empty())
        Checkpoint(true);
    else if (m_writer && !m_writerClosed)
        Checkpoint(true, false);
}

TTransferStateFile::Record TMultipartHttpDownloader::TakeSnapshot()
{
    TTransferStateFile::Record record;
    record.url = URL;
    record.contentLength = m_contentLength;
    record.downloadedSize = m_totalCount;
    record.validator = m_validator;
    for (TMyHttpCli* part : m_parts) {
        if (part->DataCount - 1 > part->EndOffset - part->StartOffset) {
            Display(QStringLiteral("Save Status Error: Index: ") + QString::number(part->Index) + QStringLiteral(" FEndOffset: ") + N(part->EndOffset)
                    + QStringLiteral(" FDataCount: ") + N(part->DataCount));
            part->DataCount = 0;
        }
        record.parts.push_back(
            {part->Index, part->StartOffset, part->EndOffset, part->DataCount, part->Need, part->URL});
    }
    return record;
}
