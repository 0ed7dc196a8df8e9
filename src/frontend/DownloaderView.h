#pragma once
// What the download sequence does to the window. The skinned main window implements it; a hidden
// stand-in serves runs without a window and tests.
#include <QString>

#include <functional>

class QWidget;

// The window's name (its language section is "VKT_" + the name) and its design-time texts, which
// the language file may then translate.
struct TWindowDesign {
    QString formName = QStringLiteral("frmDownloader");
    QString formCaption = QStringLiteral("Downloader");
    QString captionLabel = QStringLiteral("Norvik Downloader");
    int captionLabelWidth = 146;
    QString downloadingLabel = QStringLiteral("Downloading:");
};

class IDownloaderView {
public:
    virtual ~IDownloaderView() = default;

    virtual QWidget* Widget() = 0;          // owner of message boxes
    virtual QString Caption() const = 0;    // the caption strip's text (lblCaption)
    virtual void SetCaption(const QString& text) = 0;
    // The form's own caption, the title of its result boxes and balloon: "Downloader" unless a
    // language file gives another.
    virtual QString FormCaption() const = 0;
    // Names the window and sets its design-time texts; called once, before anything else.
    virtual void ApplyDesign(const TWindowDesign& design) = 0;
    // The Cancel label goes once the last installer runs (the second program).
    virtual void HideCancel() {}
    virtual void ApplyRegion() = 0;         // rounded window outline
    virtual void SetTrayEnabled(bool enabled) = 0;
    virtual void HideTaskbarEntry() = 0;
    virtual void SetTrayHint(const QString& text) = 0;
    virtual void SetDownloadingText(const QString& text) = 0; // lbl_Downloading
    virtual void SetCountText(const QString& text) = 0;       // lbl_Count
    virtual void SetProgressText(const QString& text) = 0;    // lbl_Progress
    virtual void SetSpeedText(const QString& text) = 0;       // lbl_Speed
    virtual void SetProgress(int position, int maximum) = 0;  // DnProgressBar
    virtual void ShowInstalling() = 0;      // hide speed and progress texts, marquee bar
    virtual void HideProgressText() = 0;
    virtual void RestoreApp() = 0;
    // The start-up tray message: a balloon with these texts, the window minimised to the tray,
    // the balloon hidden again five seconds later. Returns at once; the wait runs on the loop.
    virtual void StartupTrayMessage(const QString& title, const QString& text) = 0;
    // A single click on the tray icon opens the window (a StatusNotifier host); otherwise it
    // takes a double click.
    virtual bool TrayOpensOnClick() const { return false; }

    // Set by the sequence: the user asked to cancel the run (lbl_Cancel). The sequence asks the
    // question and acts on the answer.
    std::function<void()> OnCancelRequest;
};

// Keeps the texts and shows nothing.
class THiddenDownloaderView : public IDownloaderView {
public:
    QWidget* Widget() override { return nullptr; }
    QString Caption() const override { return m_caption; }
    void SetCaption(const QString& text) override { m_caption = text; }
    QString FormCaption() const override { return m_formCaption; }
    void ApplyDesign(const TWindowDesign& design) override
    {
        m_formCaption = design.formCaption;
        m_caption = design.captionLabel;
        downloading = design.downloadingLabel;
    }
    void HideCancel() override { cancelHidden = true; }
    void ApplyRegion() override {}
    void SetTrayEnabled(bool enabled) override { trayEnabled = enabled; }
    void HideTaskbarEntry() override {}
    void SetTrayHint(const QString& text) override { trayHint = text; }
    void SetDownloadingText(const QString& text) override { downloading = text; }
    void SetCountText(const QString& text) override { count = text; }
    void SetProgressText(const QString& text) override { progress = text; }
    void SetSpeedText(const QString& text) override { speed = text; }
    void SetProgress(int position, int max) override { progressPosition = position, progressMax = max; }
    void ShowInstalling() override { installing = true; }
    void HideProgressText() override {}
    void RestoreApp() override { restored = true; }
    void StartupTrayMessage(const QString& title, const QString& text) override
    {
        minimized = true, balloonTitle = title, balloonText = text;
    }

    QString m_caption = QStringLiteral("Norvik Downloader");
    QString m_formCaption = QStringLiteral("Downloader");
    bool cancelHidden = false;
    bool trayEnabled = false;
    QString trayHint, downloading, count, progress, speed, balloonTitle, balloonText;
    int progressPosition = -1, progressMax = -1;
    bool installing = false, restored = false, minimized = false;
};
