#include "TDownloaderWindow.h"

#include "common/Log.h"
#include "controls/SkinAccessible.h"
#include "controls/SkinPicture.h"
#include "controls/TCCTrayIcon.h"
#include "controls/TFormBorder.h"
#include "controls/TImage.h"
#include "controls/TImageButton.h"
#include "controls/TImageNote.h"
#include "controls/TImageProgress.h"
#include "controls/TImageRect.h"
#include "controls/TLabel.h"
#include "controls/TManualMove.h"
#include "platform/Trace.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

// The resource lives in a static library; nothing else would pull its initialiser in.
static void InitSkinResource()
{
    Q_INIT_RESOURCE(skin);
}

namespace {

const QColor kFrameColor(26, 36, 45);
const QColor kButtonTextColor(179, 232, 255);
constexpr int kClientWidth = 472;
constexpr int kClientHeight = 220;

// A picture of the skin. On a screen that scales by more than one, the drawing made for it,
// marked as such, so Qt paints it at its logical size with the screen's own pixels.
QImage Skin(const QString& name)
{
    return LoadSkinPicture(QStringLiteral(":/skin/") + name);
}

// The form's faces are Tahoma and Verdana. Where they are not installed, Qt asks for these
// instead before fontconfig's own guess, so the widths stay close to the design: the condensed
// cut for the narrow Tahoma, the plain one for the wide Verdana.
void SubstituteMissingFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QStringList families = QFontDatabase::families();
    if (!families.contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive))
        QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                                   {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    if (!families.contains(QStringLiteral("Verdana"), Qt::CaseInsensitive))
        QFont::insertSubstitutions(QStringLiteral("Verdana"),
                                   {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
}

QFont PixelFont(const QString& family, int pixels, bool italic = false, bool underline = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setItalic(italic);
    font.setUnderline(underline);
    return font;
}

void SetTextColor(QWidget* widget, const QColor& color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

// How a label follows its text: a fixed box, or sized to the text keeping its left or right
// edge. Grow keeps the box unless the text needs more, then widens to the left.
enum class Fit { Fixed, Left, Right, Grow };

// A dotted frame in the button text's colour around the control that has the keyboard focus. It
// lies over the controls and lets the mouse through.
class FocusMark : public QWidget {
public:
    explicit FocusMark(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("FocusMark"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QPen pen(kButtonTextColor, 1, Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

const char* const kFitProperty = "norvikFit";
const char* const kAnchorProperty = "norvikAnchor";

} // namespace

TDownloaderWindow::TDownloaderWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    InitSkinResource();
    SubstituteMissingFonts();
    setObjectName(QStringLiteral("frmDownloader"));
    setWindowTitle(QStringLiteral("Downloader"));
    setFont(PixelFont(QStringLiteral("Tahoma"), 11));
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setFixedSize(kClientWidth, kClientHeight);
    // The window's controls take the focus; keys nobody uses (Escape) come up to the window.
    setFocusPolicy(Qt::NoFocus);

    CreateComponents();
    CreateKeyboard();
    CreateTray();
    FitLabels();
    RefreshAccessibleTexts();

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
}

TDownloaderWindow::~TDownloaderWindow() = default;

TLabel* TDownloaderWindow::NewLabel(const char* name, const QRect& bounds, const QString& caption)
{
    auto* label = new TLabel(this);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(bounds);
    label->setText(caption);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setProperty(kFitProperty, int(Fit::Fixed));
    label->setProperty(kAnchorProperty, bounds);
    return label;
}

void TDownloaderWindow::CreateComponents()
{
    // Sibling order is the stacking order: later components lie on earlier ones.
    frmbrdrHeader = new TFormBorder(this);
    frmbrdrHeader->setObjectName(QStringLiteral("frmbrdrHeader"));
    frmbrdrHeader->setGeometry(0, 0, kClientWidth, 40);
    frmbrdrHeader->SetEx_BorderType(btHeader);
    frmbrdrHeader->SetAlignment(taCenter);
    frmbrdrHeader->SetSizeRectWidth(5);
    frmbrdrHeader->SetSizeRectHeight(5);
    frmbrdrHeader->SetColor(kFrameColor);
    frmbrdrHeader->SetEx_LeftPic(Skin(QStringLiteral("title_left")));
    frmbrdrHeader->SetEx_RightPic(Skin(QStringLiteral("title_right")));
    frmbrdrHeader->SetEx_ClientPic(Skin(QStringLiteral("title_middle")));

    lblCaption = NewLabel("lblCaption", QRect(44, 11, 146, 18), QStringLiteral("Norvik Downloader"));
    lblCaption->setFont(PixelFont(QStringLiteral("Verdana"), 16, true));
    SetTextColor(lblCaption, Qt::white);
    lblCaption->setProperty(kFitProperty, int(Fit::Left));

    imgTitle = new TImage(this);
    imgTitle->setObjectName(QStringLiteral("imgTitle"));
    imgTitle->setGeometry(8, 5, 32, 32);
    imgTitle->SetPicture(Skin(QStringLiteral("emblem")));

    btnClose = new TImageButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(439, 7, 24, 24);
    btnClose->SetImageNormal(Skin(QStringLiteral("close_normal")));
    btnClose->SetImageDown(Skin(QStringLiteral("close_pressed")));
    btnClose->SetImageOver(Skin(QStringLiteral("close_hover")));
    btnClose->SetHint(QStringLiteral("Close"));
    btnClose->SetShowHint(true);
    btnClose->setAccessibleName(QStringLiteral("Close"));
    btnClose->setAccessibleDescription(QStringLiteral("Hides the window to the notification area; the downloads go on"));
    connect(btnClose, &TImageButton::OnClick, this, &TDownloaderWindow::MinimizeHandler);

    ImgBottomBg = new TImage(this);
    ImgBottomBg->setObjectName(QStringLiteral("ImgBottomBg"));
    ImgBottomBg->setGeometry(0, kClientHeight - 6 - 52, kClientWidth, 52);
    ImgBottomBg->SetStretch(true);
    ImgBottomBg->SetPicture(Skin(QStringLiteral("button_bar")));

    // One-pixel side lines between the title strip and the button bar.
    Lbl_Left = NewLabel("Lbl_Left", QRect(0, 40, 1, 122), QStringLiteral("lbl_Left"));
    lbl_Right = NewLabel("lbl_Right", QRect(kClientWidth - 1, 40, 1, 122), QStringLiteral("lbl_Right"));
    for (TLabel* line : {Lbl_Left, lbl_Right}) {
        line->SetTransparent(false);
        line->SetColor(kFrameColor);
        // The caption would clip to a stray pixel of the first glyph; it reads in the line's colour.
        SetTextColor(line, kFrameColor);
    }

    auto note = [this](const char* name, const QRect& bounds, const QString& piece) {
        auto* image = new TImageNote(this);
        image->setObjectName(QLatin1String(name));
        image->setGeometry(bounds);
        for (int i = 0; i < 4; ++i)
            image->Items().Add().Picture = Skin(piece + QString::number(i));
        image->SetImageIndex(2);
        image->setCursor(Qt::PointingHandCursor);
        image->installEventFilter(this);
        return image;
    };
    ImgBtnCancelLeft = note("ImgBtnCancelLeft", QRect(320, 175, 10, 38), QStringLiteral("min_left_"));
    ImgBtnCancelMid = note("ImgBtnCancelMid", QRect(330, 175, 108, 38), QStringLiteral("min_middle_"));
    ImgBtnCancelMid->SetStretch(true);
    ImgBtnCancelRight = note("ImgBtnCancelRight", QRect(438, 175, 10, 38), QStringLiteral("min_right_"));

    lbl_Min = NewLabel("lbl_Min", QRect(336, 182, 96, 17), QStringLiteral("Minimize"));
    lbl_Min->setFont(PixelFont(QStringLiteral("Tahoma"), 14));
    SetTextColor(lbl_Min, kButtonTextColor);
    lbl_Min->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbl_Min->setWordWrap(true);
    lbl_Min->setCursor(Qt::PointingHandCursor);
    lbl_Min->installEventFilter(this);

    lbl_Cancel = NewLabel("lbl_Cancel", QRect(36, 182, 40, 17), QStringLiteral("Cancel"));
    lbl_Cancel->setFont(PixelFont(QStringLiteral("Tahoma"), 14, false, true));
    SetTextColor(lbl_Cancel, kButtonTextColor);
    lbl_Cancel->setCursor(Qt::PointingHandCursor);
    lbl_Cancel->setProperty(kFitProperty, int(Fit::Left));
    lbl_Cancel->installEventFilter(this);

    lbl_Downloading = NewLabel("lbl_Downloading", QRect(32, 59, 344, 32), QStringLiteral("Downloading:"));
    lbl_Downloading->setFont(PixelFont(QStringLiteral("Tahoma"), 16));
    SetTextColor(lbl_Downloading, Qt::black);

    lbl_Count = NewLabel("lbl_Count", QRect(407, 59, 36, 19), QStringLiteral("(1/2)"));
    lbl_Count->setFont(PixelFont(QStringLiteral("Tahoma"), 16));
    lbl_Count->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lbl_Count->setProperty(kFitProperty, int(Fit::Right));

    lbl_Progress = NewLabel("lbl_Progress", QRect(413, 99, 29, 13), QStringLiteral("100%"));
    lbl_Progress->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lbl_Progress->setProperty(kFitProperty, int(Fit::Grow));

    lbl_Speed = NewLabel("lbl_Speed", QRect(326, 121, 117, 13), QStringLiteral("Download Speed: 0 KB/s"));
    lbl_Speed->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lbl_Speed->setProperty(kFitProperty, int(Fit::Right));

    for (QWidget* handle : {static_cast<QWidget*>(lblCaption), static_cast<QWidget*>(imgTitle),
                            static_cast<QWidget*>(lbl_Downloading), static_cast<QWidget*>(lbl_Count),
                            static_cast<QWidget*>(lbl_Progress), static_cast<QWidget*>(lbl_Speed)})
        handle->installEventFilter(this);

    // Kept for the language files and the design; the program shows DnProgressBar instead.
    imgProgress = new TImageProgress(this);
    imgProgress->setObjectName(QStringLiteral("imgProgress"));
    imgProgress->setGeometry(32, 140, 392, 17);
    imgProgress->SetMax(100);
    imgProgress->hide();

    ImgRectBottom = new TImageRect(this);
    ImgRectBottom->setObjectName(QStringLiteral("ImgRectBottom"));
    ImgRectBottom->setGeometry(0, kClientHeight - 6, kClientWidth, 6);
    ImgRectBottom->SetColor(kFrameColor);
    {
        TImageItem& middle = ImgRectBottom->AddItem();
        middle.Picture = Skin(QStringLiteral("bottom_middle"));
        middle.Align = alClient;
        middle.Stretch = true;
        TImageItem& left = ImgRectBottom->AddItem();
        left.Picture = Skin(QStringLiteral("bottom_left"));
        left.Align = alLeft;
        left.Width = PictureWidth(left.Picture);
        TImageItem& right = ImgRectBottom->AddItem();
        right.Picture = Skin(QStringLiteral("bottom_right"));
        right.Align = alRight;
        right.Width = PictureWidth(right.Picture);
    }

    DnProgressBar = new QProgressBar(this);
    DnProgressBar->setObjectName(QStringLiteral("DnProgressBar"));
    DnProgressBar->setGeometry(32, 97, 378, 17);
    DnProgressBar->setRange(0, 100);
    DnProgressBar->setValue(0);
    DnProgressBar->setTextVisible(false);
    DnProgressBar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid rgb(184, 195, 205); border-radius: 3px;"
        " background: rgb(235, 239, 243); }"
        "QProgressBar::chunk { border-radius: 2px; margin: 1px;"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,"
        " stop: 0 rgb(34, 168, 228), stop: 1 rgb(0, 104, 168)); }"));
}

void TDownloaderWindow::CreateKeyboard()
{
    // The Minimize button is three pictures and a label; its middle picture stands for it.
    // Tab focus only: a click hides the window or asks a question, and leaves no mark behind.
    for (QWidget* button : {static_cast<QWidget*>(ImgBtnCancelMid), static_cast<QWidget*>(lbl_Cancel),
                            static_cast<QWidget*>(btnClose)}) {
        button->setFocusPolicy(Qt::TabFocus);
        button->installEventFilter(this);
        SkinAccessible::MarkPushButton(button);
    }
    setTabOrder(ImgBtnCancelMid, lbl_Cancel);
    setTabOrder(lbl_Cancel, btnClose);
    // Assistive tools see a window named by its caption, with the buttons, the texts and the
    // progress bar in it. The Minimize button's middle picture stands for the whole button; the
    // title strip, the emblem, the edges, backgrounds and the focus mark are only drawing (the
    // caption label says the program's name).
    SkinAccessible::MarkRole(this, QAccessible::Window);
    DnProgressBar->setAccessibleName(QStringLiteral("Progress"));
    m_focusMark = new FocusMark(this);
    for (QWidget* drawing :
         {static_cast<QWidget*>(frmbrdrHeader), static_cast<QWidget*>(imgTitle), static_cast<QWidget*>(ImgBottomBg),
          static_cast<QWidget*>(Lbl_Left), static_cast<QWidget*>(lbl_Right), static_cast<QWidget*>(ImgBtnCancelLeft),
          static_cast<QWidget*>(ImgBtnCancelRight), static_cast<QWidget*>(lbl_Min), static_cast<QWidget*>(imgProgress),
          static_cast<QWidget*>(ImgRectBottom), m_focusMark})
        SkinAccessible::HideFromTools(drawing);
}

QWidget* TDownloaderWindow::FocusedButton() const
{
    QWidget* focus = focusWidget();
    if (focus == ImgBtnCancelMid || focus == lbl_Cancel || focus == btnClose)
        return focus;
    return nullptr;
}

void TDownloaderWindow::PlaceFocusMark()
{
    QWidget* button = FocusedButton();
    if (!button || !m_keyboardUsed || !button->isVisible()) {
        m_focusMark->hide();
        return;
    }
    QRect around;
    if (button == ImgBtnCancelMid)
        around = ImgBtnCancelLeft->geometry().united(ImgBtnCancelRight->geometry()).adjusted(4, 4, -4, -4);
    else if (button == lbl_Cancel)
        around = lbl_Cancel->geometry().adjusted(-3, -1, 3, 1);
    else
        around = btnClose->geometry();
    m_focusMark->setGeometry(around);
    m_focusMark->raise();
    m_focusMark->show();
}

void TDownloaderWindow::PressButton(QWidget* button)
{
    if (button == ImgBtnCancelMid)
        MinimizeHandler();
    else if (button == btnClose)
        emit btnClose->OnClick();
    else if (button == lbl_Cancel && OnCancelRequest)
        // The sequence asks its question in a nested loop; let this key event finish first.
        QMetaObject::invokeMethod(this, [this] { if (OnCancelRequest) OnCancelRequest(); }, Qt::QueuedConnection);
}

void TDownloaderWindow::CreateTray()
{
    // The icon before its menu: children go in the order they came, and next to a
    // StatusNotifier host the icon exports the menu, so it must not outlive it.
    m_tray = new TCCTrayIcon(this);
    m_tray->setObjectName(QStringLiteral("CCTray"));

    PopMenu = new QMenu(this);
    PopMenu->setObjectName(QStringLiteral("PopMenu"));
    nOpen = PopMenu->addAction(QStringLiteral("Open"));
    nOpen->setObjectName(QStringLiteral("nOpen"));
    connect(nOpen, &QAction::triggered, this, &TDownloaderWindow::OpenHandler);

    m_tray->SetMainWindow(this);
    QIcon icon;
    // Each size as drawn for a plain screen and, where a screen scales, as drawn for its scale:
    // the tray picks the drawing of the size and scale its area asks for (an X11 panel draws at
    // the plain scale even beside a screen that scales), never one shrunk from the next.
    for (int size : {16, 32, 48}) {
        const QString base = QStringLiteral(":/skin/tray_%1").arg(size);
        icon.addPixmap(QPixmap::fromImage(LoadSkinPicture(base, 1.0)));
        if (qApp->devicePixelRatio() > 1.0)
            icon.addPixmap(QPixmap::fromImage(LoadSkinPicture(base)));
    }
    m_tray->SetIcon(icon);
    m_tray->SetHint(QStringLiteral("Downloading"));
    m_tray->SetPopupMenu(PopMenu);
    m_tray->SetHideOnMinimize(false);
    m_tray->SetRestoreOn(ticNone);
    // A double click next to an X11 panel; a click (an activation) next to a StatusNotifier
    // host, which knows no double click.
    connect(m_tray, &TCCTrayIcon::OnActivate, this, &TDownloaderWindow::OpenHandler);
    connect(m_tray, &TCCTrayIcon::OnAreaChanged, this, &TDownloaderWindow::AreaChanged);

    m_balloonTimer = new QTimer(this);
    m_balloonTimer->setObjectName(QStringLiteral("BalloonTimer"));
    m_balloonTimer->setSingleShot(true);
    connect(m_balloonTimer, &QTimer::timeout, m_tray, &TCCTrayIcon::HideBalloon);
}

void TDownloaderWindow::ApplyDesign(const TWindowDesign& design)
{
    setObjectName(design.formName);
    setWindowTitle(design.formCaption);
    QRect bounds = lblCaption->property(kAnchorProperty).toRect();
    bounds.setWidth(design.captionLabelWidth);
    lblCaption->setProperty(kAnchorProperty, bounds);
    lblCaption->setGeometry(bounds);
    lblCaption->setText(design.captionLabel);
    lbl_Downloading->setText(design.downloadingLabel);
    FitLabels();
    RefreshAccessibleTexts();
}

void TDownloaderWindow::HideCancel()
{
    lbl_Cancel->hide();
}

QString TDownloaderWindow::Caption() const
{
    return lblCaption->text();
}

void TDownloaderWindow::SetCaption(const QString& text)
{
    lblCaption->setText(text);
    FitLabels();
}

void TDownloaderWindow::SetTrayEnabled(bool enabled)
{
    m_tray->SetEnabled(enabled);
}

void TDownloaderWindow::HideTaskbarEntry()
{
    // A window that is not shown has no task-bar entry; without the tray it is never opened.
    hide();
}

void TDownloaderWindow::SetTrayHint(const QString& text)
{
    m_tray->SetHint(text);
}

void TDownloaderWindow::SetDownloadingText(const QString& text)
{
    lbl_Downloading->setText(text);
}

void TDownloaderWindow::SetCountText(const QString& text)
{
    lbl_Count->setText(text);
    FitLabels();
}

void TDownloaderWindow::SetProgressText(const QString& text)
{
    lbl_Progress->setText(text);
    FitLabels();
}

void TDownloaderWindow::SetSpeedText(const QString& text)
{
    lbl_Speed->setText(text);
    FitLabels();
}

void TDownloaderWindow::SetProgress(int position, int maximum)
{
    DnProgressBar->setRange(0, maximum);
    DnProgressBar->setValue(position);
}

void TDownloaderWindow::ShowInstalling()
{
    lbl_Speed->hide();
    lbl_Progress->hide();
    // A range of 0..0 is the bar's busy (marquee) look.
    DnProgressBar->setRange(0, 0);
}

void TDownloaderWindow::HideProgressText()
{
    lbl_Progress->hide();
}

void TDownloaderWindow::RestoreApp()
{
    Trace(QStringLiteral("RestoreApp1"));
    if (isMinimized())
        showNormal();
    Trace(QStringLiteral("RestoreApp2"));
    ForceForegroundWindow(this);
    Trace(QStringLiteral("RestoreApp3"));
}

void TDownloaderWindow::StartupTrayMessage(const QString& title, const QString& text)
{
    m_tray->SetHideOnMinimize(true);
    if (TrayUnseen()) {
        StandInForTray();
        return;
    }
    m_tray->ShowBalloon(title, text, 10, 1);
    m_tray->MinimizeToTray();
    // The balloon comes down later on the loop; the caller goes on at once.
    m_balloonTimer->start(m_balloonHideDelay);
}

bool TDownloaderWindow::TrayOpensOnClick() const
{
    return m_tray->OpensOnClick();
}

void TDownloaderWindow::SetRoundRegion()
{
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, width() + 1, height() - 1), 4.5, 4.5);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void TDownloaderWindow::MinimizeHandler()
{
    m_tray->SetHideOnMinimize(true);
    m_tray->MinimizeToTray();
}

void TDownloaderWindow::OpenHandler()
{
    m_tray->SetHideOnMinimize(false);
    // The state is cleared before the window is mapped: shown while still minimised, X11 would
    // map it iconic and the window manager's answer could minimise it again afterwards.
    if (!isVisible() || isMinimized())
        showNormal();
    raise();
    activateWindow();
}

bool TDownloaderWindow::TrayUnseen() const
{
    // On a platform that shows nobody anything there is nothing to stand in for.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return m_tray->Enabled() && !m_tray->AreaAvailable();
}

void TDownloaderWindow::StandInForTray()
{
    if (!m_standInLogged) {
        m_standInLogged = true;
        WriteLog(QStringLiteral("No notification area: the window is shown instead of the tray icon, so the run can be seen and cancelled"));
    }
    m_standIn = true;
    if (!isVisible() || isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TDownloaderWindow::AreaChanged(bool available)
{
    if (!available) {
        // Only a window the run has put into the tray; one the user looks at stays as it is.
        const bool inTray = !isVisible() || isMinimized();
        if (inTray && m_tray->HideOnMinimize() && TrayUnseen())
            StandInForTray();
        return;
    }
    if (!m_standIn)
        return;
    m_standIn = false;
    Trace(QStringLiteral("A notification area appeared: the window goes back to the tray"));
    MinimizeHandler();
}

void TDownloaderWindow::SetMinimizeButtonIndex(int index)
{
    ImgBtnCancelLeft->SetImageIndex(index);
    ImgBtnCancelMid->SetImageIndex(index);
    ImgBtnCancelRight->SetImageIndex(index);
}

void TDownloaderWindow::StartDrag(QWidget* handle, QPoint pressAt)
{
    // The window manager runs the move; where there is none to ask, the window moves itself.
    QWindow* native = windowHandle();
    if (native && native->startSystemMove())
        return;
    TManualMove::Start(handle, pressAt);
}

bool TDownloaderWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool minimizeButton = watched == ImgBtnCancelLeft || watched == ImgBtnCancelMid
        || watched == ImgBtnCancelRight || watched == lbl_Min;
    const bool dragHandle = watched == lblCaption || watched == imgTitle || watched == lbl_Downloading
        || watched == lbl_Count || watched == lbl_Progress || watched == lbl_Speed;

    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        m_keyboardUsed = true;
        const bool press = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // A key reaches a button when it has the focus, or when an assistive tool presses it.
        const bool button = widget && (widget == ImgBtnCancelMid || widget == lbl_Cancel || widget == btnClose);
        if (press && modifiers == Qt::NoModifier && button) {
            if (!key->isAutoRepeat())
                PressButton(widget);
            return true;
        }
        break;
    }
    case QEvent::FocusIn:
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::TabFocusReason
            || static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason)
            m_keyboardUsed = true;
        PlaceFocusMark();
        break;
    case QEvent::FocusOut:
        PlaceFocusMark();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (minimizeButton) {
            SetMinimizeButtonIndex(0);
            if (mouse->button() == Qt::LeftButton)
                m_pressed = widget;
            return true;
        }
        if (watched == lbl_Cancel) {
            if (mouse->button() == Qt::LeftButton)
                m_pressed = widget;
            return true;
        }
        if (dragHandle) {
            StartDrag(widget, mouse->globalPosition().toPoint());
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!minimizeButton && watched != lbl_Cancel)
            break;
        if (minimizeButton)
            SetMinimizeButtonIndex(1);
        const bool click = mouse->button() == Qt::LeftButton && m_pressed == widget
            && widget->rect().contains(mouse->position().toPoint());
        m_pressed = nullptr;
        if (click) {
            if (minimizeButton)
                MinimizeHandler();
            else if (OnCancelRequest)
                // The sequence asks its question in a nested loop; let this release finish first.
                QMetaObject::invokeMethod(this, [this] { if (OnCancelRequest) OnCancelRequest(); }, Qt::QueuedConnection);
        }
        return true;
    }
    case QEvent::Enter:
        if (minimizeButton)
            SetMinimizeButtonIndex(1);
        break;
    case QEvent::Leave:
        if (minimizeButton)
            SetMinimizeButtonIndex(2);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TDownloaderWindow::keyPressEvent(QKeyEvent* event)
{
    m_keyboardUsed = true;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        MinimizeHandler();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TDownloaderWindow::showEvent(QShowEvent* event)
{
    // The language files may have re-captioned the labels while the window was hidden.
    FitLabels();
    RefreshAccessibleTexts();
    // The keyboard starts on the first button; its mark shows once the keyboard is used.
    if (!FocusedButton())
        ImgBtnCancelMid->setFocus(Qt::OtherFocusReason);
    PlaceFocusMark();
    QWidget::showEvent(event);
}

bool TDownloaderWindow::event(QEvent* event)
{
    // A label's new text asks its parent for a new layout; the form places its labels itself.
    if (event->type() == QEvent::LayoutRequest) {
        FitLabels();
        RefreshAccessibleTexts();
    }
    return QWidget::event(event);
}

void TDownloaderWindow::FitLabels()
{
    for (TLabel* label : findChildren<TLabel*>(Qt::FindDirectChildrenOnly)) {
        const auto fit = Fit(label->property(kFitProperty).toInt());
        if (fit == Fit::Fixed)
            continue;
        const QRect design = label->property(kAnchorProperty).toRect();
        const QRect now = label->geometry();
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text()) + 1;
        int width = textWidth;
        if (fit == Fit::Grow)
            width = std::max(design.width(), textWidth);
        QRect bounds(now.left(), now.top(), width, now.height());
        if (fit == Fit::Right || fit == Fit::Grow)
            bounds.moveRight(design.right());
        else
            bounds.moveLeft(design.left());
        if (bounds != now)
            label->setGeometry(bounds);
    }
}

void TDownloaderWindow::RefreshAccessibleTexts()
{
    const QString minimize = lbl_Min->text();
    const QString minimizeHelp = QStringLiteral("Hides the window to the notification area; the downloads go on");
    for (QWidget* part : {static_cast<QWidget*>(ImgBtnCancelLeft), static_cast<QWidget*>(ImgBtnCancelMid),
                          static_cast<QWidget*>(ImgBtnCancelRight), static_cast<QWidget*>(lbl_Min)}) {
        part->setAccessibleName(minimize);
        part->setAccessibleDescription(minimizeHelp);
    }
    lbl_Cancel->setAccessibleName(lbl_Cancel->text());
    lbl_Cancel->setAccessibleDescription(QStringLiteral("Asks whether to stop the downloads and quit"));
}

bool ForceForegroundWindow(QWidget* window)
{
    if (!window)
        return false;
    if (window->isMinimized())
        window->showNormal();
    if (window->isActiveWindow())
        return true;
    window->raise();
    window->activateWindow();
    return window->isActiveWindow();
}
