#pragma once
// The skinned main window of NorvikDownloader: a frameless 472 x 220 form with a title strip, a
// close cross, the product line with its count, a progress bar with its percentage and speed
// line, and a button bar with Cancel and Minimize; a tray icon with an "Open" menu beside it.
// It is only a view of the download sequence: it shows what the sequence tells it and hands
// the user's Cancel back through OnCancelRequest.
#include "frontend/DownloaderView.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class TCCTrayIcon;
class TFormBorder;
class TImage;
class TImageButton;
class TImageNote;
class TImageProgress;
class TImageRect;
class TLabel;

class TDownloaderWindow : public QWidget, public IDownloaderView {
    Q_OBJECT
public:
    explicit TDownloaderWindow(QWidget* parent = nullptr);
    ~TDownloaderWindow() override;

    // IDownloaderView
    QWidget* Widget() override { return this; }
    QString Caption() const override;
    void SetCaption(const QString& text) override;
    QString FormCaption() const override { return windowTitle(); }
    void ApplyDesign(const TWindowDesign& design) override;
    void HideCancel() override;
    void ApplyRegion() override { SetRoundRegion(); }
    void SetTrayEnabled(bool enabled) override;
    void HideTaskbarEntry() override;
    void SetTrayHint(const QString& text) override;
    void SetDownloadingText(const QString& text) override;
    void SetCountText(const QString& text) override;
    void SetProgressText(const QString& text) override;
    void SetSpeedText(const QString& text) override;
    void SetProgress(int position, int maximum) override;
    void ShowInstalling() override;
    void HideProgressText() override;
    void RestoreApp() override;
    void StartupTrayMessage(const QString& title, const QString& text) override;
    bool TrayOpensOnClick() const override;

    // The rounded outline: 9 x 9 corner ellipses over (0, 0) to (width + 1, height - 1).
    void SetRoundRegion();

    // How long the start-up balloon stays before it is taken down; tests shorten it.
    int BalloonHideDelay() const { return m_balloonHideDelay; }
    void SetBalloonHideDelay(int milliseconds) { m_balloonHideDelay = milliseconds; }

    TCCTrayIcon* Tray() const { return m_tray; }

    // Hides the window to the tray, as the close cross and the Minimize button do.
    void MinimizeHandler();
    // Brings the window back from the tray, as "Open" and a double click on the icon do.
    void OpenHandler();

    // The window is shown because there is no notification area to keep its icon in.
    bool StandsInForTray() const { return m_standIn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateComponents();
    void CreateTray();
    // Minimize, Cancel and the close cross as keyboard controls, in that Tab order, with a
    // mark on the one that has the focus; roles and a press action for assistive tools.
    void CreateKeyboard();
    QWidget* FocusedButton() const;
    void PlaceFocusMark();
    void PressButton(QWidget* button);
    TLabel* NewLabel(const char* name, const QRect& bounds, const QString& caption);
    // Labels that size themselves to their text keep one edge where the form put it; the
    // fonts that stand in for the form's own are wider, so a fixed label may grow too.
    void FitLabels();
    void RefreshAccessibleTexts();
    void SetMinimizeButtonIndex(int index);
    void StartDrag(QWidget* handle, QPoint pressAt);
    // Without a notification area a run that would sit in the tray shows its window instead,
    // so it can be seen and cancelled; when an area comes, the window goes back to the tray.
    bool TrayUnseen() const;
    void StandInForTray();
    void AreaChanged(bool available);

    TFormBorder* frmbrdrHeader = nullptr;
    TLabel* lblCaption = nullptr;
    TImage* imgTitle = nullptr;
    TImageButton* btnClose = nullptr;
    TImage* ImgBottomBg = nullptr;
    TLabel* Lbl_Left = nullptr;
    TLabel* lbl_Right = nullptr;
    TImageNote* ImgBtnCancelLeft = nullptr;
    TImageNote* ImgBtnCancelMid = nullptr;
    TImageNote* ImgBtnCancelRight = nullptr;
    TLabel* lbl_Min = nullptr;
    TLabel* lbl_Cancel = nullptr;
    TLabel* lbl_Downloading = nullptr;
    TLabel* lbl_Count = nullptr;
    TLabel* lbl_Progress = nullptr;
    TLabel* lbl_Speed = nullptr;
    TImageProgress* imgProgress = nullptr;
    TImageRect* ImgRectBottom = nullptr;
    QProgressBar* DnProgressBar = nullptr;
    TCCTrayIcon* m_tray = nullptr;
    QMenu* PopMenu = nullptr;
    QAction* nOpen = nullptr;
    QTimer* m_balloonTimer = nullptr;

    int m_balloonHideDelay = 5000;
    bool m_standIn = false;
    QWidget* m_focusMark = nullptr;
    // The focus mark shows only once the keyboard has been used, so the mouse-driven window
    // looks as designed.
    bool m_keyboardUsed = false;
    bool m_standInLogged = false;
    // The widget a left press began on, for clicks that need the release over the same widget.
    QPointer<QWidget> m_pressed;
};

// Brings `window` to the front: restored when minimised, raised and activated. Answers whether
// it is the active window afterwards (a window manager may refuse to hand over the focus).
bool ForceForegroundWindow(QWidget* window);
