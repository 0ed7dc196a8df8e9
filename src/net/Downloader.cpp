#include "Downloader.h"
#include "ProxyTarget.h"
#include "SystemProxy.h"
#include "TransferState.h"

#include "common/HttpUrl.h"
#include "common/Log.h"
#include "platform/FileAttributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>

namespace {

QString ClassName(const std::exception& e)
{
    int status = 0;
    const char* mangled = typeid(e).name();
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
}

// One log line per proxied attempt, so a refused or unreachable proxy can be told from the
// server's own failures. The password never goes to the log.
QString ProxyDescription(const TProxyTarget& target, const QString& user)
{
    if (target.kind == TProxyTarget::Kind::None)
        return QStringLiteral("none (direct connection)");
    QString text = target.kind == TProxyTarget::Kind::Socks5 ? QStringLiteral("socks5 ") : QStringLiteral("http ");
    text += target.Host + QLatin1Char(':') + target.Port;
    text += user.isEmpty() ? QStringLiteral(" without credentials") : QStringLiteral(" as ") + user;
    return text;
}

} // namespace

void TDownloader::DeferredDelete::operator()(TMultipartHttpDownloader* t) const
{
    // A transfer is often discarded from inside one of its own events; and its writer may still
    // be flushing its last bytes and state, which the GUI thread does not wait for.
    t->DeleteWhenClosed();
}

TDownloader::TDownloader()
{
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_retryTimer, [this] { Restart(); });
}

TDownloader::~TDownloader()
{
    if (!m_transfer)
        return;
    try {
        Stop();
        m_transfer->OnDisplay = nullptr;
        m_transfer->OnRequestDone = nullptr;
        m_transfer->OnShowStats = nullptr;
        m_transfer->OnTimeOut = nullptr;
        m_transfer.reset();
    } catch (...) {
    }
}

void TDownloader::Start(const QString& fileName, const QString& url)
{
    // Refused before anything is stored or created: the session never fetches another scheme.
    if (url.size() >= 2) {
        const QString problem = HttpUrlProblem(url);
        if (!problem.isEmpty()) {
            WriteLog(QStringLiteral("Refused to fetch ") + url + QStringLiteral(": ") + problem);
            throw EDownloaderError("URL is not an http or https URL!");
        }
    }
    if (fileName.size() >= 2) {
        FileName = fileName;
        const QString folder = QFileInfo(FileName).absolutePath();
        if (!QDir(folder).exists())
            QDir().mkpath(folder);
    }
    if (url.size() >= 2)
        URL = url;
    if (FileName.isEmpty())
        throw EDownloaderError("Save File Name is Empty!");
    if (URL.isEmpty())
        throw EDownloaderError("URL is Empty!");

    const std::weak_ptr<int> life = m_life;
    if (!PrepareTransfer() || !Alive(life))
        return;
    try {
        m_transfer->Start();
    } catch (const std::exception& e) {
        const int err = errno;
        if (m_transfer->FileStream) {
            m_transfer->FileStream->Close();
            m_transfer->FileStream.reset();
        }
        TraceLine(QStringLiteral("Unable to start download. ") + FileName + QLatin1Char(' ') + ClassName(e) + QStringLiteral(": ")
                      + QString::fromLocal8Bit(e.what()), err);
        // Without this the owner would wait for an outcome that never comes.
        Finish(false, 2);
    }
}

void TDownloader::LearnFrom(const TMultipartHttpDownloader& transfer)
{
    if (transfer.RestartedForChange() && !m_validatorUnstable) {
        m_validatorUnstable = true;
        WriteLog(QStringLiteral("The server's validator is not stable: later attempts take the file as it comes: ") + FileName);
    }
}

void TDownloader::Discard(TransferPtr transfer)
{
    if (!transfer)
        return;
    LearnFrom(*transfer);
    // Its last flush and save run on its writer's thread, which closes the file; the transfer is
    // freed once they are over.
    transfer->Abort();
    // Freed on a later turn of the loop; until then it must not reach this session any more.
    transfer->OnDisplay = nullptr;
    transfer->OnRequestDone = nullptr;
    transfer->OnShowStats = nullptr;
    transfer->OnTimeOut = nullptr;
    transfer->FileStream.reset();
}

// The local file cannot be opened: the session ends with code 5 when anyone listens. False when
// the caller must stop here, the session having been finished or freed by its owner.
bool TDownloader::OpenFailed(const QString& error, const std::weak_ptr<int>& life)
{
    WriteLog(QStringLiteral("fmOpenWrite File Failed: ") + FileName);
    WriteLog(QStringLiteral("Except: ") + error);
    if (!OnFinish)
        return true;
    ErrorCode = 5;
    return Finish(false, 5) && Alive(life);
}

bool TDownloader::PrepareTransfer()
{
    Discard(std::move(m_transfer));

    m_transfer.reset(new TMultipartHttpDownloader(nullptr));
    TMultipartHttpDownloader& t = *m_transfer;
    t.OnDisplay = [this](TMultipartHttpDownloader&, const QString& msg, int code) { TraceLine(msg, code); };
    t.OnRequestDone = [this](TMultipartHttpDownloader&, int code, const QString& text) { TransferDone(code, text); };
    t.OnShowStats = [this](TMultipartHttpDownloader&) { Statistics(); };
    t.OnTimeOut = [this](TMultipartHttpDownloader&) { TimedOut(); };
    t.URL = URL;
    if (KeepsState)
        t.SetStateFileName(TTransferStateFile::PathFor(FileName));
    t.PartCount = PartCount;
    t.TimeOutMs = TimeOutMs;
    t.TimerIntervalMs = TimerIntervalMs;
    t.RestartPauseMs = RestartPauseMs;
    t.MaxRestartPauseMs = MaxRestartPauseMs;
    t.SaveIntervalMs = SaveIntervalMs;
    t.ConnectTimeOutMs = ConnectTimeOutMs;
    t.MaxLength = MaxLength;
    t.UseIfRange = !m_validatorUnstable;

    const std::weak_ptr<int> life = m_life;
    auto stream = std::make_unique<TFileStream>();
    QString error;
    const TTransferStateFile stateFile(t.StateFileName());
    if (stateFile.Exists() && QFileInfo::exists(FileName)) {
        SetFileAttributesNormal(FileName);
        // A file an earlier run finished is only read (and started later by the owner): a
        // descriptor open for writing would keep it from being started. The transfer asks for
        // writing only if bytes turn out to be missing.
        const bool finished = stateFile.FinishedLength(QString(), QFileInfo(FileName).size()) > 0;
        if (finished ? stream->OpenReadOnly(FileName, error) : stream->Open(FileName, false, error)) {
            t.FileStream = std::move(stream);
        } else {
            if (!OpenFailed(error, life))
                return false;
        }
    } else {
        stateFile.Remove();
        if (stream->Open(FileName, true, error)) {
            t.FileStream = std::move(stream);
        } else if (CreateFailureIsCode5) {
            if (!OpenFailed(error, life))
                return false;
        } else {
            throw EDownloaderError(("Cannot create file " + FileName + ": " + error).toStdString());
        }
    }

    m_proxyText = ProxyDescription(TProxyTarget(), QString());
    if (ProxyMode == 1)
        GetSystemProxy(QStringLiteral("Http"), ProxyHost, ProxyPortText, URL);
    if (ProxyMode == 1 || ProxyMode == 2) {
        // NTLM here means: answer whatever scheme the proxy asks for (Basic, NTLM, SOCKS5
        // user/password) with these credentials.
        t.ProxyAuth = THttpAuth::httpAuthNtlm;
        t.Username = ProxyMode == 2 ? ProxyUser : QString();
        t.Password = ProxyMode == 2 ? ProxyPassword : QString();
        const TProxyTarget target = TProxyTarget::FromSettings(ProxyHost, ProxyPortText);
        t.Proxy.clear();
        t.ProxyPort.clear();
        t.SocksServer.clear();
        t.SocksPort.clear();
        t.SocksLevel.clear();
        if (target.kind == TProxyTarget::Kind::Socks5) {
            t.SocksServer = target.Host;
            t.SocksPort = target.Port;
            t.SocksLevel = QStringLiteral("5");
        } else if (target.kind == TProxyTarget::Kind::Http) {
            t.Proxy = target.Host;
            t.ProxyPort = target.Port;
        }
        m_proxyText = ProxyDescription(target, t.Username);
        WriteLog(QStringLiteral("Proxy: ") + m_proxyText);
    }
    return true;
}

void TDownloader::Stop()
{
    Stopped = true;
    m_retryTimer.stop();
    if (!m_transfer)
        return;
    LearnFrom(*m_transfer);
    // The last flush and save go to their own thread, which closes the file; a stream that is
    // left (nothing to record) is closed here, which never waits for the disk.
    m_transfer->Abort();
    if (m_transfer->FileStream) {
        errno = 0;
        const bool closed = m_transfer->FileStream->Close();
        const int err = errno;
        m_transfer->FileStream.reset();
        if (!closed)
            TraceLine(QStringLiteral("Stop Exception: ") + FileName + QStringLiteral(" EInOutError: close failed (") + QString::number(err) + QLatin1Char(')'), err);
    }
}

void TDownloader::RetryWithProxy()
{
    if (ProxyMode == 0)
        return;
    ++RetryCount;
    ScheduleRestart();
}

void TDownloader::ScheduleRestart()
{
    // 0.5 s, 1 s, 2 s, 2 s ... by default: a refused server that is back within a few seconds
    // is met, and the attempt counts stay what they were.
    const int doublings = std::clamp(RetryCount - 1, 0, 20);
    const std::int64_t pause = std::min<std::int64_t>(std::int64_t(std::max(RetryPauseMs, 0)) << doublings, std::max(MaxRetryPauseMs, 0));
    WriteLog(QStringLiteral("Next attempt (") + QString::number(RetryCount) + QStringLiteral(") in ") + QString::number(pause)
             + QStringLiteral(" ms: ") + FileName);
    m_retryTimer.start(int(pause));
}

QString TDownloader::FailureText(int Code, const QString& Text) const
{
    QString why;
    if (Code >= 100 && Code <= 599)
        why = QStringLiteral("HTTP ") + QString::number(Code) + (Text.isEmpty() ? QString() : QLatin1Char(' ') + Text);
    else
        why = Text.isEmpty() ? QStringLiteral("the transfer failed") : Text;
    const QString url = m_transfer && !m_transfer->URL.isEmpty() ? m_transfer->URL : URL;
    return why + QStringLiteral("; URL ") + url + QStringLiteral("; proxy ") + m_proxyText;
}

std::int64_t TDownloader::GetContentLength() const
{
    return m_transfer ? m_transfer->ContentLength() : 0;
}

// A new attempt started from inside an event: no exception may cross the event loop.
void TDownloader::Restart()
{
    try {
        Start(QString(), QString());
    } catch (const std::exception& e) {
        TraceLine(QStringLiteral("Unable to start download. ") + FileName + QLatin1Char(' ') + ClassName(e) + QStringLiteral(": ")
                      + QString::fromLocal8Bit(e.what()), errno);
        ErrorCode = 5;
        Finish(false, 5);
    }
}

void TDownloader::TraceLine(const QString& Msg, int Code)
{
    LastMessage = Msg;
    ErrorCode = Code;
    WriteLog(Msg);
}

void TDownloader::Statistics()
{
    if (!m_transfer)
        return;
    m_bestPercent = std::max(m_bestPercent, m_transfer->PercentDone());
    if (OnProgress)
        OnProgress(m_transfer->TotalCount(), m_transfer->PercentDone(), m_transfer->CurSpeed(), m_transfer->ElapsedTime());
}

bool TDownloader::Finish(bool Success, int Code)
{
    if (!OnFinish)
        return false;
    // The owner may free this object inside the event; copy what the call needs.
    const auto handler = OnFinish;
    const QString file = FileName;
    handler(Success, Code, file);
    return true;
}

void TDownloader::TransferDone(int Code, const QString& Text)
{
    if (!m_transfer)
        return;
    m_transfer->FileStream.reset();
    if (m_transfer->AbortFlag())
        return;
    LearnFrom(*m_transfer);
    if (m_transfer->FileError() != 0) {
        // Another attempt would meet the same disk: the session ends, the file set aside.
        const int err = m_transfer->FileError();
        m_transfer->OnRequestDone = nullptr;
        ErrorCode = 5;
        WriteLog(QStringLiteral("Finished, file write failed: ") + QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(" (errno ")
                 + QString::number(err) + QStringLiteral(") ") + FileName);
        Finish(false, 5);
        return;
    }
    if (Code == TMultipartHttpDownloader::TooLargeCode) {
        // Asking again would bring the same bytes.
        m_transfer->OnRequestDone = nullptr;
        ErrorCode = 6;
        WriteLog(QStringLiteral("Finished, refused: ") + FailureText(Code, Text) + QStringLiteral("; file ")
                 + FileName);
        Finish(false, 6);
        return;
    }
    if (Code == 200) {
        ErrorCode = 0;
        WriteLog(QStringLiteral("Finished: ") + FileName);
        Finish(true, 0);
        return;
    }
    WriteLog(QStringLiteral("Finished, error: ") + FailureText(Code, Text) + QStringLiteral("; file ") + FileName
             + QStringLiteral(" ReCount: ") + QString::number(RetryCount));
    if (RetryCount < MaxRetry) {
        ++RetryCount;
        ScheduleRestart();
        return;
    }
    // The system proxy is only worth a try when the direct connection brought (almost) nothing.
    if (ProxyMode == 0 && std::max(m_bestPercent, m_transfer->PercentDone()) < 0.1) {
        ++RetryCount;
        ProxyMode = 1;
        ScheduleRestart();
        return;
    }
    WriteLog(QStringLiteral("Proxy Try Download Failed: ") + FileName);
    if (RetryCount > MaxRetry + 1 || ProxyMode == 0) {
        WriteLog(QStringLiteral("Try Download 5 Count Failed: ") + FileName);
        if (OnFinish) {
            m_transfer->OnRequestDone = nullptr;
            Finish(false, 2);
        }
    } else if (OnTryProxyFailed) {
        m_transfer->OnRequestDone = nullptr;
        const auto handler = OnTryProxyFailed;
        handler(*this);
    } else {
        WriteLog(QStringLiteral("FOnTryProxyFailed is null Try Download 4 Count Failed: ") + FileName);
        if (OnFinish) {
            m_transfer->OnRequestDone = nullptr;
            Finish(false, 2);
        }
    }
}

void TDownloader::TimedOut()
{
    if (!m_transfer || Stopped)
        return;
    m_transfer->OnTimeOut = nullptr;
    m_transfer->OnShowStats = nullptr;
    m_transfer->OnRequestDone = nullptr;
    Discard(std::move(m_transfer));
    if (RetryCount < MaxRetry) {
        ++RetryCount;
        ScheduleRestart();
        return;
    }
    ErrorCode = 1;
    WriteLog(QStringLiteral("Time out ReDownload 3 Count Failed!: ") + FileName);
    Finish(false, 1);
}
