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
#include <vector>

// The names and design-time texts of a program, before a language file translates them.
struct TProgramTexts {
    // The program's name in notices on standard error and in the log.
    QString programName;
    // The class the form's window registers on the host bus under.
    QString windowClass;
    TWindowDesign design;
    QString tipDownloading;   // M_TipDownLoading
    QString tips;             // M_Tips
    QString clickTips;        // M_TipsClick, where a click on the icon opens the window
    QString areSure;          // M_AreSure
    QString applicationTitle; // before the language is loaded
};

// Where a program's product entries come from.
struct TListSource {
    QString file;
    // The host settings that may name the key the list must be signed with.
    QString keySettings;
    // VeryCmd, ShowName and [Option] are read as well.
    bool extendedKeys = false;
};

// The start-up steps that follow finding the download folder, in the order a program takes them.
enum class TStartStep {
    // Take the values of the command line read when the form was made.
    ReadCommandLine,
    // Load the language the command line names, from the program's folder.
    LoadNamedLanguage,
    // Load the language the host's settings name, from "Language" beside the program.
    LoadHostLanguage,
    // Shape the window, and show the tray icon or keep the run out of sight.
    ShowOrHide,
    // Nothing is fetched when the system drive is short of room.
    CheckSystemDrive,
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
    // "/Show", "/Config=" and friends exist (NorvikDownloader) or not: the usage text and the
    // unknown switches.
    virtual bool HasOptions() const = 0;
    virtual const std::vector<TStartStep>& StartSteps() const = 0;

    virtual TListSource ListSource(const QString& downloadDir) const = 0;

    // Reports: per download (NorvikDownloader) or the product list once (FixpointDownloader).
    virtual bool SendsDownloadReports() const = 0;
    virtual bool SendsProductListReport() const = 0;
    // No drive with room for the download folder shows a box (else it is reported).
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
    // How long one installer is waited for; none waits for as long as it runs.
    virtual std::optional<std::uint32_t> InstallWaitLimitMs() const = 0;

    // The host's settings: the configured proxy and the language name.
    virtual bool ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const = 0;
    virtual QString ReadHostLanguage() const = 0;
};

// NorvikDownloader: "/Show", "/Config=", "/Lang=", "/Product=" and names, the product list
// FreeWare.dat in the download folder (or fetched first), download reports, the system drive
// check before the language is loaded, boxes only with "/Show", the install-anyway rule for a
// trusted image.
class NorvikPolicy final : public IProgramPolicy {
public:
    NorvikPolicy();
    const TProgramTexts& Texts() const override { return m_texts; }
    TCommandLine ParseCommandLine(const QStringList& arguments) const override;
    bool ShowsWindow(const TCommandLine& options) const override { return options.FShowUI; }
    bool ShowsBoxes(const TCommandLine& options) const override { return options.FShowUI; }
    bool HasOptions() const override { return true; }
    const std::vector<TStartStep>& StartSteps() const override;
    TListSource ListSource(const QString& downloadDir) const override;
    bool SendsDownloadReports() const override { return true; }
    bool SendsProductListReport() const override { return false; }
    bool ShowsDiskFullBox() const override { return false; }
    bool InstallsTrustedMismatch() const override { return true; }
    bool TellsHostRunEnd() const override { return false; }
    bool HidesCancelWhenInstalling() const override { return false; }
    bool HasTempFolderBalloon() const override { return false; }
    bool LogsSteps() const override { return false; }
    std::optional<std::uint32_t> InstallWaitLimitMs() const override { return std::nullopt; }
    bool ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const override;
    QString ReadHostLanguage() const override;

private:
    TProgramTexts m_texts;
};

// FixpointDownloader: the host's language loaded before names and a last "FixpointHandle=" are
// read, Update/Freeware.ini beside the program, the product list report, boxes always, the host
// told of the run's end, every installer waited for ten minutes at most.
class FixpointPolicy final : public IProgramPolicy {
public:
    // Tests shorten the limit.
    explicit FixpointPolicy(std::uint32_t installWaitLimitMs = kFixpointInstallWaitLimitMs);
    const TProgramTexts& Texts() const override { return m_texts; }
    TCommandLine ParseCommandLine(const QStringList& arguments) const override;
    bool ShowsWindow(const TCommandLine&) const override { return true; }
    bool ShowsBoxes(const TCommandLine&) const override { return true; }
    bool HasOptions() const override { return false; }
    const std::vector<TStartStep>& StartSteps() const override;
    TListSource ListSource(const QString& downloadDir) const override;
    bool SendsDownloadReports() const override { return false; }
    bool SendsProductListReport() const override { return true; }
    bool ShowsDiskFullBox() const override { return true; }
    bool InstallsTrustedMismatch() const override { return false; }
    bool TellsHostRunEnd() const override { return true; }
    bool HidesCancelWhenInstalling() const override { return true; }
    bool HasTempFolderBalloon() const override { return true; }
    bool LogsSteps() const override { return true; }
    std::optional<std::uint32_t> InstallWaitLimitMs() const override { return m_installWaitLimitMs; }
    bool ReadProxySettings(QString& host, QString& port, QString& user, QString& password) const override;
    QString ReadHostLanguage() const override;

private:
    TProgramTexts m_texts;
    std::uint32_t m_installWaitLimitMs;
};

// FixpointDownloader's command line: every argument is a product name except a last one that
// contains "FixpointHandle=" (this case), whose rest is the host window's handle in decimal: 1 to
// 4294967295, digits only. Anything else (a sign, a larger number, text, 0) gives 0, no window.
// Answers whether the last argument held the handle.
bool ParseFixpointCommandLine(const QStringList& arguments, QStringList& products, std::uint32_t& handle,
                              QString* handleText = nullptr);
