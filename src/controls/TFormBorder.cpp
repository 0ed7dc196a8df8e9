/*
 * A strip widget that docks to one edge of its parent, divides itself into grips, ends, an edge
 * strip and a move area sized from its pictures, and turns presses there into moves and resizes of
 * the top-level form. Relayout derives those rectangles, and paintEvent and ResizeEdges both read
 * them, so it must run after any change of size, type, picture or grip size. One event filter
 * follows the parent's resizes for Dock and also watches the form's buttons to maximise, restore
 * or minimise. Drags go through m_systemDrag, and a move that nothing takes falls back to
 * TManualMove.
 */
#include "TFormBorder.h"

#include "SkinPicture.h"
#include "TManualMove.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <utility>

namespace {

// The strip's hit test counts all four edges as inside.
bool Hits(const TRect& r, const QPoint& p)
{
    return r.Left <= p.x() && p.x() <= r.Right && r.Top <= p.y() && p.y() <= r.Bottom;
}

bool IsSide(TBorderType type)
{
    return type == btLefter || type == btRighter;
}

bool AskWindowManager(QWidget* form, Qt::Edges edges)
{
    // Without a native window there is nothing to ask, so the caller treats the drag as refused.
    QWindow* window = form->windowHandle();
    if (!window)
        return false;
    // Qt's answer is false where the platform cannot run a system move or resize.
    return edges ? window->startSystemResize(edges) : window->startSystemMove();
}

// A side strip without its picture keeps this width, so it can still be grabbed.
constexpr int BareSideWidth = 5;

} // namespace

TFormBorder::TFormBorder(QWidget* parent)
    : QWidget(parent)
    , m_color(palette().color(QPalette::Base))
    , m_systemDrag(AskWindowManager)
{
    // The cursor follows the pointer without a button held.
    setMouseTracking(true);
    // paintEvent fills the whole rectangle with m_color, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The parent is watched before docking so that its later resizes dock the strip again;
    // Relayout follows Dock so the rectangles use the docked size.
    WatchParent(parent);
    Dock();
    Relayout();
}

TFormBorder::~TFormBorder()
{
    // Clearing a button through Hook removes the filter only once no other field holds that
    // widget, so a button in two roles loses it at the last of these calls.
    Hook(m_maxButton, nullptr);
    Hook(m_restoreButton, nullptr);
    Hook(m_minButton, nullptr);
    WatchParent(nullptr);
}

void TFormBorder::SetCaption(const QString& value)
{
    m_caption = value;
    update();
}

void TFormBorder::SetEx_BorderType(TBorderType value)
{
    m_borderType = value;
    // A side strip with no picture shrinks to a width that can still be grabbed; one with a
    // picture takes the picture's width in Relayout.
    if ((value == btLefter && IsEmptyPicture(m_leftPic)) || (value == btRighter && IsEmptyPicture(m_rightPic)))
        resize(BareSideWidth, height());
    Dock();
    RelayoutAndRepaint();
}

void TFormBorder::SetAlignment(TAlignment value)
{
    m_alignment = value;
    update();
}

void TFormBorder::PictureChanged(const QImage& picture)
{
    // An empty picture skips the re-layout, so rectangles keep the sizes of the picture it
    // replaced.
    if (!IsEmptyPicture(picture))
        RelayoutAndRepaint();
}

void TFormBorder::SetEx_LeftPic(const QImage& value)
{
    m_leftPic = value;
    PictureChanged(m_leftPic);
}

void TFormBorder::SetEx_RightPic(const QImage& value)
{
    m_rightPic = value;
    PictureChanged(m_rightPic);
    // The right picture's width feeds the grip width, so the grips are worked out again.
    AutoSizeRect();
}

void TFormBorder::SetEx_BorderPic(const QImage& value)
{
    m_borderPic = value;
    PictureChanged(m_borderPic);
    AutoSizeRect();
}

void TFormBorder::SetEx_ClientPic(const QImage& value)
{
    m_clientPic = value;
    PictureChanged(m_clientPic);
}

void TFormBorder::SetEx_RightBottomPic(const QImage& value)
{
    m_rightBottomPic = value;
    PictureChanged(m_rightBottomPic);
    AutoSizeRect();
}

void TFormBorder::AutoSizeRect()
{
    // The grips then cover the corner picture and the edge next to it.
    if (IsEmptyPicture(m_rightBottomPic))
        return;
    // Example: right-bottom picture 20 by 18, right picture 6 wide, border picture 4 high give
    // grips 26 wide and 22 high. Each setter re-lays out, so this can run Relayout twice.
    if (!IsEmptyPicture(m_rightPic))
        SetSizeRectWidth(PictureWidth(m_rightBottomPic) + PictureWidth(m_rightPic));
    if (!IsEmptyPicture(m_borderPic))
        SetSizeRectHeight(PictureHeight(m_rightBottomPic) + PictureHeight(m_borderPic));
}

void TFormBorder::SetCanMove(bool value)
{
    m_canMove = value;
    // No re-layout is needed because the move area does not depend on this flag.
    if (value && IsSide(m_borderType))
        m_canDragResize = false;
}

void TFormBorder::SetCanDragResize(bool value)
{
    m_canDragResize = value;
    if (value && IsSide(m_borderType))
        m_canMove = false;
    // The grips depend on this flag, so the rectangles are derived again.
    RelayoutAndRepaint();
}

void TFormBorder::SetSizeRectWidth(int value)
{
    m_sizeRectWidth = value;
    RelayoutAndRepaint();
}

void TFormBorder::SetSizeRectHeight(int value)
{
    m_sizeRectHeight = value;
    RelayoutAndRepaint();
}

void TFormBorder::SetColor(const QColor& value)
{
    m_color = value;
    update();
}

void TFormBorder::SetMaxFormButton(QWidget* value)
{
    Hook(m_maxButton, value);
}

void TFormBorder::SetRestoreFormButton(QWidget* value)
{
    Hook(m_restoreButton, value);
}

void TFormBorder::SetMinFormButtom(QWidget* value)
{
    Hook(m_minButton, value);
}

void TFormBorder::Hook(QPointer<QWidget>& field, QWidget* value)
{
    // One button may serve two roles; its filter stays while any role still holds it.
    QWidget* old = field;
    field = value;
    // Example: one widget set as both maximise and restore button, then maximise set to another
    // widget: old still equals m_restoreButton and keeps its filter.
    if (old && old != value && old != m_maxButton && old != m_restoreButton && old != m_minButton)
        old->removeEventFilter(this);
    if (value)
        value->installEventFilter(this);
}

void TFormBorder::SetSystemDrag(TSystemDrag hook)
{
    // The member is never empty, so mousePressEvent can call it without a check.
    m_systemDrag = hook ? std::move(hook) : TSystemDrag(AskWindowManager);
}

QWidget* TFormBorder::OwningForm() const
{
    QWidget* parent = parentWidget();
    return parent ? parent->window() : nullptr;
}

TFormBorder::TFormState TFormBorder::FormState() const
{
    const QWidget* form = OwningForm();
    if (!form)
        return TFormState::Normal;
    const Qt::WindowStates state = form->windowState();
    // Minimised is tested first because a minimised window can also keep its maximised flag.
    if (state & Qt::WindowMinimized)
        return TFormState::Minimized;
    if (state & Qt::WindowMaximized)
        return TFormState::Maximized;
    return TFormState::Normal;
}

void TFormBorder::Relayout()
{
    const int W = width();
    const int H = height();
    const int sw = m_sizeRectWidth;
    const int sh = m_sizeRectHeight;
    // Rectangles are Left, Top, Right, Bottom. Header example, W 200, H 30, grips 12 by 12, end
    // pictures 8 by 30, border picture 4 high: grips {0,0,12,12} and {188,0,200,12}, ends
    // {0,12,8,30} and {192,12,200,30}, edge strip {8,0,192,4}, move area {8,4,192,30}.
    switch (m_borderType) {
    case btHeader:
        if (m_canDragResize) {
            m_leftGrip = {0, 0, sw, sh};
            m_rightGrip = {W - sw, 0, W, sh};
        } else {
            // Unused grips shrink to a point at the top corners, so the ends start at the top.
            // Presses and cursors test the grips only when resizing is on.
            m_leftGrip = {0, 0, 0, 0};
            m_rightGrip = {W, 0, W, 0};
        }
        m_leftEnd = {0, m_leftGrip.Bottom, PictureWidth(m_leftPic), PictureHeight(m_leftPic)};
        m_rightEnd = {W - PictureWidth(m_rightPic), m_rightGrip.Bottom, W, PictureHeight(m_rightPic)};
        m_edgeStrip = {m_leftEnd.Right, 0, m_rightEnd.Left, PictureHeight(m_borderPic)};
        m_moveArea = {m_leftEnd.Right, m_edgeStrip.Bottom, m_edgeStrip.Right, H};
        break;
    case btFooter:
        if (m_canDragResize) {
            m_leftGrip = {0, H - sh, sw, H};
            m_rightGrip = {W - sw, H - sh, W, H};
        } else {
            m_leftGrip = {0, H, 0, H};
            m_rightGrip = {W, H, W, H};
        }
        m_leftEnd = {0, 0, PictureWidth(m_leftPic), m_leftGrip.Top};
        m_rightEnd = {W - PictureWidth(m_rightPic), 0, W, m_rightGrip.Top};
        m_edgeStrip = {m_leftEnd.Right, H - PictureHeight(m_borderPic), m_rightEnd.Left, H};
        m_moveArea = {m_edgeStrip.Left, 0, m_edgeStrip.Right, m_edgeStrip.Top};
        // Only a footer sets this point, and only a footer draws at it.
        m_cornerOrigin = {m_rightGrip.Left, m_rightGrip.Top};
        break;
    case btLefter:
        if (!IsEmptyPicture(m_leftPic))
            resize(PictureWidth(m_leftPic), height());
        m_leftEnd = {0, 0, width(), height()};
        m_moveArea = m_leftEnd;
        break;
    case btRighter:
        if (!IsEmptyPicture(m_rightPic))
            resize(PictureWidth(m_rightPic), height());
        m_rightEnd = {0, 0, width(), height()};
        m_moveArea = m_rightEnd;
        break;
    }
}

void TFormBorder::RelayoutAndRepaint()
{
    Relayout();
    update();
}

void TFormBorder::WatchParent(QWidget* parent)
{
    // The same parent is not filtered twice.
    if (m_watchedParent == parent)
        return;
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    m_watchedParent = parent;
    if (parent)
        parent->installEventFilter(this);
}

void TFormBorder::Dock()
{
    const QWidget* parent = parentWidget();
    // A strip that is itself a window has no parent edge to keep to.
    if (!parent || isWindow())
        return;
    const int PW = parent->width();
    const int PH = parent->height();
    switch (m_borderType) {
    case btHeader:
        setGeometry(0, 0, PW, height());
        break;
    case btFooter:
        // Example: parent 400 by 300 and a footer 30 high give geometry (0, 270, 400, 30).
        setGeometry(0, PH - height(), PW, height());
        break;
    case btLefter:
        setGeometry(0, 0, width(), PH);
        break;
    case btRighter:
        setGeometry(PW - width(), 0, width(), PH);
        break;
    }
}

void TFormBorder::resizeEvent(QResizeEvent*)
{
    // A footer or right strip whose thickness changed moves back against its edge.
    Dock();
    RelayoutAndRepaint();
}

bool TFormBorder::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        // A new parent is filtered instead of the old one, and the strip docks against it.
        WatchParent(parentWidget());
        Dock();
    }
    return QWidget::event(event);
}

bool TFormBorder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedParent && event->type() == QEvent::Resize) {
        Dock();
        // False lets the parent handle its own resize as well.
        return false;
    }
    if (event->type() != QEvent::MouseButtonRelease || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    // A handler of ours may free the button; the release must then go no further.
    const QPointer<QObject> button = watched;
    if (watched == m_maxButton || watched == m_restoreButton)
        ToggleMaximize();
    else if (watched == m_minButton)
        MinimizeForm();
    // Otherwise false, so the button's own click handling runs after ours.
    return button.isNull();
}

void TFormBorder::ToggleMaximize()
{
    QWidget* form = OwningForm();
    if (!m_canDragResize || !form)
        return;
    // A minimised form is left alone.
    switch (FormState()) {
    case TFormState::Normal: {
        if (!m_maxButton)
            return;
        // Saved so that a restore after our own maximise returns the form to where it was.
        m_normalGeometry = form->geometry();
        // A frameless window may be refused maximising, and without a window manager nothing
        // grants it: the form fills the screen's work area itself. This comes first because a
        // new geometry takes the maximised state away again.
        if (QScreen* screen = form->screen())
            form->setGeometry(screen->availableGeometry());
        form->showMaximized();
        if (m_restoreButton)
            m_restoreButton->show();
        if (m_maxButton)
            m_maxButton->hide();
        emit OnFormMaximize();
        break;
    }
    case TFormState::Maximized:
        if (!m_restoreButton)
            return;
        form->showNormal();
        // Only a maximise of ours left a geometry to go back to.
        if (m_normalGeometry.isValid())
            form->setGeometry(std::exchange(m_normalGeometry, QRect()));
        if (m_maxButton)
            m_maxButton->show();
        if (m_restoreButton)
            m_restoreButton->hide();
        emit OnFormNormal();
        break;
    case TFormState::Minimized:
        break;
    }
}

void TFormBorder::MinimizeForm()
{
    QWidget* form = OwningForm();
    if (!form)
        return;
    form->showMinimized();
    emit OnFormMinimize();
}

std::optional<Qt::Edges> TFormBorder::ResizeEdges(const QPoint& pos) const
{
    switch (m_borderType) {
    case btHeader:
        // The grips are tested before the ends, so on their shared line the corner wins: in the
        // header example, (4, 12) lies on both grip and end and resizes from top and left.
        if (Hits(m_leftGrip, pos))
            return Qt::TopEdge | Qt::LeftEdge;
        if (Hits(m_rightGrip, pos))
            return Qt::TopEdge | Qt::RightEdge;
        if (Hits(m_leftEnd, pos))
            return Qt::LeftEdge;
        if (Hits(m_rightEnd, pos))
            return Qt::RightEdge;
        if (Hits(m_edgeStrip, pos))
            return Qt::TopEdge;
        break;
    case btFooter:
        if (Hits(m_leftGrip, pos))
            return Qt::BottomEdge | Qt::LeftEdge;
        if (Hits(m_rightGrip, pos))
            return Qt::BottomEdge | Qt::RightEdge;
        if (Hits(m_leftEnd, pos))
            return Qt::LeftEdge;
        if (Hits(m_rightEnd, pos))
            return Qt::RightEdge;
        if (Hits(m_edgeStrip, pos))
            return Qt::BottomEdge;
        break;
    case btLefter:
        if (Hits(m_leftEnd, pos))
            return Qt::LeftEdge;
        break;
    case btRighter:
        if (Hits(m_rightEnd, pos))
            return Qt::RightEdge;
        break;
    }
    return std::nullopt;
}

Qt::CursorShape TFormBorder::CursorAt(const QPoint& pos) const
{
    const std::optional<Qt::Edges> edges = ResizeEdges(pos);
    if (!edges)
        return Qt::ArrowCursor;
    // The flags are compared as an int; the default covers a single top or bottom edge.
    switch (int(*edges)) {
    case Qt::TopEdge | Qt::LeftEdge:
    case Qt::BottomEdge | Qt::RightEdge:
        return Qt::SizeFDiagCursor;
    case Qt::TopEdge | Qt::RightEdge:
    case Qt::BottomEdge | Qt::LeftEdge:
        return Qt::SizeBDiagCursor;
    case Qt::LeftEdge:
    case Qt::RightEdge:
        return Qt::SizeHorCursor;
    default:
        return Qt::SizeVerCursor;
    }
}

void TFormBorder::mouseMoveEvent(QMouseEvent* event)
{
    // A maximised form offers no resize, so the cursor keeps its shape.
    if (m_canDragResize && FormState() != TFormState::Maximized)
        setCursor(CursorAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void TFormBorder::enterEvent(QEnterEvent* event)
{
    m_savedCursor.reset();
    // WA_SetCursor tells whether a cursor of its own was set; leaveEvent puts that one back or
    // unsets the resize shapes that mouseMoveEvent left.
    if (testAttribute(Qt::WA_SetCursor))
        m_savedCursor = cursor();
    QWidget::enterEvent(event);
}

void TFormBorder::leaveEvent(QEvent* event)
{
    if (m_savedCursor)
        setCursor(*m_savedCursor);
    else
        unsetCursor();
    QWidget::leaveEvent(event);
}

void TFormBorder::mousePressEvent(QMouseEvent* event)
{
    QWidget* form = OwningForm();
    // A maximised form can be neither moved nor resized from the strip.
    if (event->button() != Qt::LeftButton || !form || FormState() == TFormState::Maximized)
        return;
    const QPoint pos = event->position().toPoint();
    if (m_canDragResize) {
        // A resize area takes precedence over moving; on a side strip the two flags exclude each
        // other anyway.
        if (const std::optional<Qt::Edges> edges = ResizeEdges(pos)) {
            m_systemDrag(form, *edges);
            return;
        }
    }
    // Empty edges ask the window manager for a move; false means it refused.
    if (m_canMove && Hits(m_moveArea, pos) && !m_systemDrag(form, {}))
        // Nobody to run the move: the strip moves the form itself while the button is held.
        TManualMove::Start(this, event->globalPosition().toPoint());
}

void TFormBorder::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The conditions are checked in ToggleMaximize.
    if (event->button() == Qt::LeftButton)
        ToggleMaximize();
}

void TFormBorder::paintEvent(QPaintEvent*)
{
    // Qt hands the widget a back buffer: background, pictures and caption reach the screen in
    // one copy, so the strip does not flicker while the window is dragged.
    QPainter painter(this);
    const QRect client = rect();
    painter.fillRect(client, m_color);

    // Corner pictures keep their natural size; stretched ones are scaled into their rectangle. An
    // empty picture is skipped, so the background colour shows there.
    auto atCorner = [&](const QPoint& origin, const QImage& picture) {
        if (!IsEmptyPicture(picture))
            painter.drawImage(origin, picture);
    };
    auto stretched = [&](const TRect& r, const QImage& picture) {
        if (!IsEmptyPicture(picture))
            painter.drawImage(r.ToQRect(), picture);
    };
    switch (m_borderType) {
    case btHeader:
    case btFooter:
        atCorner({m_leftEnd.Left, m_leftEnd.Top}, m_leftPic);
        atCorner({m_rightEnd.Left, m_rightEnd.Top}, m_rightPic);
        stretched(m_edgeStrip, m_borderPic);
        stretched(m_moveArea, m_clientPic);
        if (m_borderType == btFooter)
            atCorner(m_cornerOrigin, m_rightBottomPic);
        break;
    case btLefter:
        // A side strip scales its single picture over the whole strip.
        stretched(TRect::FromQRect(client), m_leftPic);
        break;
    case btRighter:
        stretched(TRect::FromQRect(client), m_rightPic);
        break;
    }

    if (m_caption.isEmpty())
        return;
    TRect text = TRect::FromQRect(client);
    // Left justification starts the text 16 pixels in, right justification ends it 70 pixels
    // before the right edge: a 300-wide strip gives a text box from 0 to 230.
    if (m_alignment == taLeftJustify)
        text.Left = 16;
    else if (m_alignment == taRightJustify)
        text.Right = width() - 70;
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // The caption is cut with an ellipsis to fit; max guards a negative width when the strip is
    // narrower than 70 pixels.
    const QString shown = painter.fontMetrics().elidedText(m_caption, Qt::ElideRight, std::max(0, text.Width()));
    painter.drawText(text.ToQRect(), AlignmentFlag(m_alignment) | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
