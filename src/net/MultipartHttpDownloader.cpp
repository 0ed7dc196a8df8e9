#include "MultipartHttpDownloader.h"

#include "TransferState.h"
#include "common/IniFile.h"
#include "platform/Tick.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

const QString kGlobal = QStringLiteral("GLOBAL");

QString PartSection(int i)
{
    return QStringLiteral("PART_") + QString::number(i);
}

QString N(std::int64_t v)
{
    return QString::number(qlonglong(v));
}

} // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setAutoDeleteReplies(false);
    m_timer.setInterval(TimerIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TMultipartHttpDownloader::TimerTick);
}

TMultipartHttpDownloader::~TMultipartHttpDownloader()
{
    m_timer.stop();
    WaitForBackgroundSave();
    // The clients are children and go with this object; their replies are aborted by them.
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
}

void TMultipartHttpDownloader::ClearParts()
{
    // Never freed at once: this may run inside one of their own events.
    for (TMyHttpCli* part : m_parts) {
        part->OnRequestDone = nullptr;
        part->OnDocData = nullptr;
        part->OnHeaderEnd = nullptr;
        part->OnLocationChange = nullptr;
        part->Abort();
        part->deleteLater();
    }
    m_parts.clear();
}

// ---- probe ----------------------------------------------------------------------------------

void TMultipartHttpDownloader::Start()
{
    WaitForBackgroundSave();
    m_beginTime = GetTickCount();
    if (PartCount < 1)
        throw std::range_error("PartCount must be positive");
    m_abortFlag = false;
    m_rangesOk = true;
    m_probeStatus = 0;
    m_fileError = 0;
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
    if (OnRequestDone)
        OnRequestDone(*this, err, QStringLiteral("Proxy authentication failed"));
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
    if (err == 0 && (m_contentLength > 0 || m_contentLength < 0)) {
        Display(QStringLiteral("GetASyncRequestDone - FMsg_WM_START_MULTI"));
        QMetaObject::invokeMethod(this, &TMultipartHttpDownloader::StartParts, Qt::QueuedConnection);
    } else if (err != 0) {
        m_timer.stop();
        Display(QStringLiteral("ErrorCode = ") + QString::number(err), err);
        if (OnRequestDone)
            OnRequestDone(*this, err, QStringLiteral("Download failed"));
    } else {
        m_timer.stop();
        Display(QStringLiteral("StatusCode = ") + QString::number(probe.StatusCode()) + QLatin1Char(' ') + probe.ReasonPhrase(), err);
        if (OnRequestDone)
            OnRequestDone(*this, probe.StatusCode(), probe.ReasonPhrase());
    }
}

// ---- parts ----------------------------------------------------------------------------------

void TMultipartHttpDownloader::StartParts()
{
    if (m_abortFlag)
        return;
    if (m_probe) {
        m_probe->OnRequestDone = nullptr;
        m_probe->OnHeaderEnd = nullptr;
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    ClearParts();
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
        m_parts.push_back(part);
    }
    if (m_discardState)
        Display(QStringLiteral("Earlier progress discarded"));
    else
        LoadState();

    m_totalCount = 0;
    for (TMyHttpCli* part : m_parts) {
        CopySettings(*part);
        part->OnDocData = [this, part](THttpCli&, const char* d, std::int64_t c) { PartDocData(*part, d, c); };
        part->OnRequestDone = [this, part](THttpCli&, int err) { PartRequestDone(*part, err); };
        part->OnLocationChange = [this, part](THttpCli&) { PartLocationChange(*part); };
        part->OnHeaderEnd = [this, part](THttpCli&) { PartHeaderEnd(*part); };
        part->Done = part->Complete();
        m_totalCount += part->DataCount;
    }
    m_prevTotalCount = m_totalCount;
    m_beginTime = GetTickCount();
    m_lastSave = m_beginTime;

    bool all = true;
    for (TMyHttpCli* part : m_parts)
        all = all && part->Done;
    if (all) {
        m_timer.stop();
        TimerTick();
        Display(QStringLiteral("All done"));
        if (OnRequestDone)
            OnRequestDone(*this, 200, QStringLiteral("Check the last time download finished"));
        return;
    }
    for (TMyHttpCli* part : m_parts)
        if (!part->Done)
            IssuePart(*part);
    m_timer.start();
    Display(QStringLiteral("WMStartMulti-GetASync"));
}

void TMultipartHttpDownloader::LoadState()
{
    std::vector<TPartLayout> layout;
    for (const TMyHttpCli* part : m_parts)
        layout.push_back({part->Index, part->StartOffset, part->EndOffset, part->Need, part->Ranged});
    const std::int64_t localSize = FileStream ? FileStream->Size() : -1;
    const std::vector<std::int64_t> counts =
        ResumeCounts(m_stateFileName, m_contentLength, m_validator, layout, localSize, [this](const QString& msg) { Display(msg); });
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
        part.IfRange = m_validator;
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
            ShowStats();
        }
        return;
    }
    const std::int64_t asked = part.RequestedBegin();
    const bool wrongStart = (status == 206 && part.ContentRangeBegin() >= 0 && part.ContentRangeBegin() != asked);
    if (status == 200 && asked > 0 && !part.IfRange.isEmpty()) {
        // The whole resource in answer to If-Range: it is no longer the one the parts began.
        Display(QStringLiteral("Index = ") + QString::number(part.Index) + QStringLiteral(" Status = 200 for If-Range ") + part.IfRange
                    + QStringLiteral(": the remote file changed, starting over"), status);
        for (TMyHttpCli* p : m_parts) {
            p->OnDocData = nullptr;
            p->OnRequestDone = nullptr;
            p->Abort();
        }
        m_discardState = true;
        m_timer.stop();
        QMetaObject::invokeMethod(this, &TMultipartHttpDownloader::Start, Qt::QueuedConnection);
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

void TMultipartHttpDownloader::SwitchToOneStream()
{
    if (m_abortFlag)
        return;
    m_totalCount = 0;
    // LoadState refuses counts of a ranged layout for the single stream.
    StartParts();
}

void TMultipartHttpDownloader::PartDocData(TMyHttpCli& part, const char* data, std::int64_t count)
{
    if (count <= 0 || m_abortFlag)
        return;
    if (!FileStream) {
        Display(QStringLiteral("***************** Waring FFilestream is Null"));
        return;
    }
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
        }
    }
    if (!FileStream->WriteAt(part.StartOffset + part.DataCount, data, count)) {
        const int err = errno;
        Display(QStringLiteral("Write failed at ") + N(part.StartOffset + part.DataCount) + QStringLiteral(" Index = ") + QString::number(part.Index), err);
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
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral("  ErrorCode = ") + QString::number(err), err);
        RestartPart(part);
    } else if (okStatus && !part.Done) {
        // The connection ended before the part's bytes were all there.
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral(" ended early: DataCount = ")
                    + N(part.DataCount) + QStringLiteral(" of ") + N(part.Need), 0);
        RestartPart(part);
    } else if (okStatus) {
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral(" OK"), 200);
        if (part.Need < 0)
            m_contentLength = m_totalCount;
        AllPartsDone(200, QStringLiteral("OK"));
    } else {
        Display(QStringLiteral("Download done index = ") + QString::number(part.Index) + QStringLiteral("  Status = ") + QString::number(status), status);
        RestartPart(part);
    }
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

void TMultipartHttpDownloader::FileFailed(int err)
{
    if (m_fileError || m_abortFlag)
        return;
    m_fileError = err != 0 ? err : EIO;
    m_timer.stop();
    // No request after this one: every part stops, and what is in flight is dropped.
    for (TMyHttpCli* part : m_parts) {
        part->OnDocData = nullptr;
        part->OnRequestDone = nullptr;
        part->OnHeaderEnd = nullptr;
        part->OnLocationChange = nullptr;
        part->Abort();
    }
    Display(QStringLiteral("File write failed: ") + QString::fromLocal8Bit(std::strerror(m_fileError)) + QStringLiteral(": the transfer ends"), m_fileError);
    // What the file holds so far is recorded if the disk still takes the state; a failed save
    // keeps the previous state file.
    FlushAndSaveInBackground(true);
    FileStream.reset();
    const QString text = QStringLiteral("File write failed: ") + QString::fromLocal8Bit(std::strerror(m_fileError));
    if (m_backgroundSave.valid()) {
        m_pendingDone = std::make_pair(int(FileErrorCode), text);
        return;
    }
    QMetaObject::invokeMethod(this, [this, text] {
        if (OnRequestDone)
            OnRequestDone(*this, FileErrorCode, text);
    }, Qt::QueuedConnection);
}

void TMultipartHttpDownloader::AllPartsDone(int code, const QString& text)
{
    for (TMyHttpCli* part : m_parts)
        if (!part->Done)
            return;
    m_timer.stop();
    TimerTick();
    // The file's last flush still runs: the end is reported when it has finished.
    if (m_backgroundSave.valid() && m_backgroundSave.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        m_pendingDone = std::make_pair(code, text);
        return;
    }
    WaitForBackgroundSave();
    Display(QStringLiteral("All done"));
    if (OnRequestDone)
        OnRequestDone(*this, code, text);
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

    if (m_totalCount == m_prevTotalCount) {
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
        if (!m_abortFlag && FileStream) {
            // An older, longer file under the same name keeps no bytes beyond the resource.
            if (m_contentLength >= 0 && FileStream->Size() > m_contentLength)
                FileStream->Resize(m_contentLength);
            // The last flush can take a while on a slow disk; the transfer reports its end once
            // it is done (AllPartsDone).
            FlushAndSaveInBackground(true);
        }
        FileStream.reset();
        Display(QStringLiteral("Done"));
    } else if (!m_abortFlag && !m_parts.empty() && now - m_lastSave >= std::uint32_t(SaveIntervalMs)) {
        FlushAndSaveInBackground(false);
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

void TMultipartHttpDownloader::FlushAndSaveInBackground(bool last)
{
    if (m_backgroundSave.valid() && m_backgroundSave.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        WaitForBackgroundSave();
    // The previous save still works: a periodic one waits for the next tick, the last one
    // follows it on the same thread.
    if (m_backgroundSave.valid() && !last)
        return;
    m_lastSave = GetTickCount();
    if (m_contentLength <= 0 || m_parts.empty() || !CountsConsistent() || m_stateFileName.isEmpty())
        return;
    // The counts are taken now; the flush that follows covers every byte they count, since all
    // of them were handed to the kernel before this point.
    std::vector<TIniFile::Entry> entries = StateEntries();
    int fd = -1;
    if (FileStream && FileStream->IsOpen()) {
        fd = ::dup(FileStream->Descriptor());
        if (fd < 0) {
            Display(QStringLiteral("Flush failed: state not saved"), errno);
            return;
        }
    }
    const unsigned serial = ++m_saveSerial;
    m_backgroundSave = std::async(std::launch::async, [this, serial, linger = SaveLingerMs, previous = std::move(m_backgroundSave), fd,
                                                       file = m_stateFileName, entries = std::move(entries)]() mutable {
        const int earlier = previous.valid() ? previous.get() : 0;
        int result = 0;
        if (fd >= 0) {
            result = ::fdatasync(fd) == 0 ? 0 : errno;
            ::close(fd);
        }
        if (result == 0 && !WriteStateFile(file, entries))
            result = -(errno != 0 ? errno : EIO);
        // The owner waits for this thread before it goes, so the call finds it alive.
        QMetaObject::invokeMethod(this, [this, serial] { BackgroundSaveDone(serial); }, Qt::QueuedConnection);
        if (linger > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(linger));
        return earlier != 0 ? earlier : result;
    });
}

void TMultipartHttpDownloader::BackgroundSaveDone(unsigned serial)
{
    // Only the latest save's end counts; its thread is at its last statement, so the wait
    // below is over at once.
    if (!m_pendingDone || serial != m_saveSerial)
        return;
    const auto [code, text] = *m_pendingDone;
    m_pendingDone.reset();
    WaitForBackgroundSave();
    if (m_abortFlag)
        return;
    Display(QStringLiteral("All done"));
    if (OnRequestDone)
        OnRequestDone(*this, code, text);
}

void TMultipartHttpDownloader::WaitForBackgroundSave()
{
    if (!m_backgroundSave.valid())
        return;
    const int result = m_backgroundSave.get();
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
    WaitForBackgroundSave();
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
    if (m_totalCount != sum)
        Display(QStringLiteral("******** Warning: FTotalCount<> ACurrPartTotalCount"));
    Display(QStringLiteral("******** FTotalCount: ") + N(m_totalCount) + QStringLiteral(" ACurrPartTotalCount: ") + N(sum));
    if (m_contentLength > 0 && CountsConsistent()) {
        // Before the parts have started there is nothing new to record, and an earlier state
        // file must not lose its counts.
        if (m_parts.empty())
            return;
        if (FileStream && !FileStream->Flush()) {
            Display(QStringLiteral("Flush failed: state not saved"), errno);
            return;
        }
        SaveState();
    }
}

std::vector<TIniFile::Entry> TMultipartHttpDownloader::StateEntries()
{
    std::vector<TIniFile::Entry> entries;
    entries.push_back({kGlobal, QStringLiteral("Url"), URL});
    entries.push_back({kGlobal, QStringLiteral("ContentLength"), N(m_contentLength)});
    entries.push_back({kGlobal, QStringLiteral("DownloadedSize"), N(m_totalCount)});
    entries.push_back({kGlobal, QStringLiteral("PartCount"), QString::number(m_parts.size())});
    if (!m_validator.isEmpty())
        entries.push_back({kGlobal, QStringLiteral("Validator"), m_validator});
    for (TMyHttpCli* part : m_parts) {
        const QString section = PartSection(part->Index);
        entries.push_back({section, QStringLiteral("StartOffset"), N(part->StartOffset)});
        entries.push_back({section, QStringLiteral("EndOffset"), N(part->EndOffset)});
        if (part->DataCount - 1 > part->EndOffset - part->StartOffset) {
            Display(QStringLiteral("Save Status Error: Index: ") + QString::number(part->Index) + QStringLiteral(" FEndOffset: ") + N(part->EndOffset)
                    + QStringLiteral(" FDataCount: ") + N(part->DataCount));
            part->DataCount = 0;
        }
        entries.push_back({section, QStringLiteral("DataCount"), N(part->DataCount)});
        entries.push_back({section, QStringLiteral("URL"), part->URL});
        entries.push_back({section, QStringLiteral("Done"), part->Complete() ? QStringLiteral("1") : QStringLiteral("0")});
    }
    return entries;
}

bool TMultipartHttpDownloader::WriteStateFile(const QString& fileName, const std::vector<TIniFile::Entry>& entries)
{
    TIniFile ini(fileName);
    return ini.RewriteSections(
        [](const QString& section) {
            return section.startsWith(QLatin1String("PART_")) || section.compare(kGlobal, Qt::CaseInsensitive) == 0;
        },
        entries);
}

void TMultipartHttpDownloader::SaveState()
{
    if (m_stateFileName.isEmpty())
        return;
    WaitForBackgroundSave();
    if (!WriteStateFile(m_stateFileName, StateEntries())) {
        const int err = errno;
        Display(QStringLiteral("Save state failed: ") + m_stateFileName + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err))
                    + QStringLiteral("; the previous state file is kept"), err);
    }
}
