#pragma once
// What the two programs do differently, in one place. Both run the same sequence
// (TfrmDownloader) over the same engine, services and window; the sequence asks its policy
// wherever the programs part ways. main.cpp of each program picks its policy.
#include "CommandLine.h"
#include "DownloaderView.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The names and design-time texts of a program, before a language file translates them.
struct TProgramTexts {
    // The program's name in notices on standard error and in the log.
    QString programName;
    // The class the form's window registers on the host bus under.
    QString windowClass;
    TWindowDesign design;
    QString tipDownloading;   // M_TipDownLoading
    QString tips;             // M_Tips
    QString areSure;          // M_AreSure
    QString applicationTitle; // before the language is loaded
};

// How long FixpointDownloader waits for one installer before it counts it as finished anyway:
// ten minutes. NorvikDownloader waits without a limit.
inline constexpr std::uint32_t kFixpointInstallWaitLimitMs = 600000;

class IProgramPolicy {
public:
    virtual ~IProgramPolicy() = default;

    virtual const TProgramTexts& Texts() const = 0;

    // The command line, read once into a value.
    virtual TCommandLine ParseCommandLine(const QStringList& arguments) const = 0;
    // Whether the run shows its window, tray icon and message boxes.
    virtual bool ShowsWindow(const TCommandLine& options) const = 0;
    virtual bool ShowsBoxes(const TCommandLine& options) const = 0;
    // "/Show", "/Config=" and friends exist (NorvikDownloader) or not.
    virtual bool HasOptions() const = 0;

    // Where the product entries come from, and whether the list's extra keys (VeryCmd,
    // ShowName, [Option]) are read.
    virtual QString ListFile(const QString& downloadDir) const = 0;
    virtual bool ListHasOptions() const = 0;
    // The list lies beside the program (its signing key may come from the V7 host's settings).
    virtual bool ListBesideProgram() const = 0;

    // Reports: per download (NorvikDownloader) or the product list once (FixpointDownloader).
    virtual bool SendsDownloadReports() const = 0;
    virtual bool SendsProductListReport() const = 0;
    // Start-up: the system drive's free space is checked; no drive with room shows a box
    // (else it is reported).
    virtual bool ChecksSystemDrive() const = 0;
    virtual bool ShowsDiskFullBox() const = 0;
    // A file whose digest differs is still installed when it is a complete, trusted image.
    virtual bool InstallsTrustedMismatch() const = 0;
    // The host hears the run's end (wParam -1) and lParam 0 before a proxy retry.
    virtual bool TellsHostRunEnd() const = 0;
    virtual bool HidesCancelWhenInstalling() const = 0;
    // Started from the temporary folder, the program is fetching the host itself: its balloon says so.
    virtual bool HasTempFolderBalloon() const = 0;
    // Writes its steps to Downloader.log as well as to the debug channel.
    virtual bool LogsSteps() const = 0;
    // Loads the host's language from "Language" beside the program at start-up (else the
    // language /Lang= names, from the program's folder).
    virtual bool LoadsHostLanguageAtStart() const = 0;
    // How long one installer is waited for; none waits for as long as it runs.
    virtual std::optional<std::uint32_t> InstallWaitLimitMs() const = 0;

    // The host's settings: the configured proxy and the language name.
    virtual bool ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const = 0;
    virtual QString ReadHostLanguage() const = 0;
};

// NorvikDownloader: "/Show", "/Config=", "/Lang=", "/Product=" and names, the product list
// FreeWare.dat in the download folder (or fetched first), download reports, the system drive
// check, boxes only with "/Show", the install-anyway rule for a trusted image.
class NorvikPolicy final : public IProgramPolicy {
public:
    NorvikPolicy();
    const TProgramTexts& Texts() const override { return m_texts; }
    TCommandLine ParseCommandLine(const QStringList& arguments) const override;
    bool ShowsWindow(const TCommandLine& options) const override { return options.FShowUI; }
    bool ShowsBoxes(const TCommandLine& options) const override { return options.FShowUI; }
    bool HasOptions() const override { return true; }
    QString ListFile(const QString& downloadDir) const override;
    bool ListHasOptions() const override { return true; }
    bool ListBesideProgram() const override { return false; }
    bool SendsDownloadReports() const override { return true; }
    bool SendsProductListReport() const override { return false; }
    bool ChecksSystemDrive() const override { return true; }
    bool ShowsDiskFullBox() const override { return false; }
    bool InstallsTrustedMismatch() const override { return true; }
    bool TellsHostRunEnd() const override { return false; }
    bool HidesCancelWhenInstalling() const override { return false; }
    bool HasTempFolderBalloon() const override { return false; }
    bool LogsSteps() const override { return false; }
    bool LoadsHostLanguageAtStart() const override { return false; }
    std::optional<std::uint32_t> InstallWaitLimitMs() const override { return std::nullopt; }
    bool ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const override;
    QString ReadHostLanguage() const override;

private:
    TProgramTexts m_texts;
};

// FixpointDownloader: names and a last "FixpointHandle=", Update/Freeware.ini beside the
// program, the product list report, boxes always, the host told of the run's end, every
// installer waited for ten minutes at most.
class FixpointPolicy final : public IProgramPolicy {
public:
    // Tests shorten the limit.
    explicit FixpointPolicy(std::uint32_t installWaitLimitMs = kFixpointInstallWaitLimitMs);
    const TProgramTexts& Texts() const override { return m_texts; }
    TCommandLine ParseCommandLine(const QStringList& arguments) const override;
    bool ShowsWindow(const TCommandLine&) const override { return true; }
    bool ShowsBoxes(const TCommandLine&) const override { return true; }
    bool HasOptions() const override { return false; }
    QString ListFile(const QString& downloadDir) const override;
    bool ListHasOptions() const override { return false; }
    bool ListBesideProgram() const override { return true; }
    bool SendsDownloadReports() const override { return false; }
    bool SendsProductListReport() const override { return true; }
    bool ChecksSystemDrive() const override { return false; }
    bool ShowsDiskFullBox() const override { return true; }
    bool InstallsTrustedMismatch() const override { return false; }
    bool TellsHostRunEnd() const override { return true; }
    bool HidesCancelWhenInstalling() const override { return true; }
    bool HasTempFolderBalloon() const override { return true; }
    bool LogsSteps() const override { return true; }
    bool LoadsHostLanguageAtStart() const override { return true; }
    std::optional<std::uint32_t> InstallWaitLimitMs() const override { return m_installWaitLimitMs; }
    bool ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const override;
    QString ReadHostLanguage() const override;

private:
    TProgramTexts m_texts;
    std::uint32_t m_installWaitLimitMs;
};

// FixpointDownloader's command line: every argument is a product name except a last one that
// contains "FixpointHandle=" (this case), whose rest is the host window's handle in decimal (its
// low 32 bits; 0 when it is not a number). Answers whether the last argument held the handle.
bool ParseFixpointCommandLine(const QStringList& arguments, QStringList& products, std::uint32_t& handle,
                              QString* handleText = nullptr);
