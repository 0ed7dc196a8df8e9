/*
 * Turns Qt mouse events into virtual hooks that subclasses override: a press runs LeftButtonDown
 * then MouseDown, a release Click then MouseUp, and crossings MouseEntered or MouseLeft. m_state
 * follows presses, releases and enabling, and m_hover follows crossings and moves; both repaint
 * only on change. m_entered and m_clicked carry the crossing and click bookkeeping from one event
 * to the next.
 */
#include "TSkinButton.h"

#include "SkinPicture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

TSkinButton::TSkinButton(QWidget* parent)
    : QWidget(parent)
{
    // The system's dark 3-D shadow colour.
    m_disabledFontColor = QApplication::palette().color(QPalette::Shadow);
    // Tracking delivers moves with no button held, which MouseMove uses to set hover.
    setMouseTracking(true);
    resize(23, 23);
}

void TSkinButton::SetCaption(const QString& value)
{
    Change(m_caption, value);
}

void TSkinButton::SetImageNormal(const QImage& value)
{
    m_imageNormal = value;
    // Only the normal face passes true, so a subclass can derive defaults from its size.
    FaceChanged(true);
}

void TSkinButton::SetImageDown(const QImage& value)
{
    m_imageDown = value;
    FaceChanged(false);
}

void TSkinButton::SetImageOver(const QImage& value)
{
    m_imageOver = value;
    FaceChanged(false);
}

void TSkinButton::SetImageDisabled(const QImage& value)
{
    m_imageDisabled = value;
    if (m_state == bsDisabled)
        update();
}

void TSkinButton::SetExpandImage(const QImage& value)
{
    m_expandImage = value;
    FaceChanged(false);
}

void TSkinButton::SetCheckBoxNormalImage(const QImage& value)
{
    m_checkBoxNormal = value;
    repaint();
}

void TSkinButton::SetCheckBoxCheckedImage(const QImage& value)
{
    m_checkBoxChecked = value;
    repaint();
}

void TSkinButton::SetSubCaptionFont(const TFont& value)
{
    m_subCaptionFont = value;
    update();
}

void TSkinButton::SetSubCaptionDataFont(const TFont& value)
{
    m_subCaptionDataFont = value;
    update();
}

QColor TSkinButton::FontColor() const
{
    return palette().color(QPalette::WindowText);
}

void TSkinButton::SetState(TButtonState state)
{
    if (m_state == state)
        return;
    m_state = state;
    update();
}

void TSkinButton::SetHover(bool on)
{
    if (m_hover == on)
        return;
    m_hover = on;
    update();
}

void TSkinButton::ToggleCheckBox()
{
    m_checked = !m_checked;
    emit CheckBoxOnClick();
    update();
}

TRect TSkinButton::CheckBoxArea() const
{
    const QSize box = PictureSize(m_checkBoxNormal);
    // Height 23 and a 13-high picture: d = 11 - 6 = 5, so the area runs from 5 to 18.
    const int d = height() / 2 - box.height() / 2;
    return {m_checkBoxOffset, d, m_checkBoxOffset + box.width(), height() - d};
}

void TSkinButton::DrawCheckBox(QPainter& painter) const
{
    const QImage& box = m_checked ? m_checkBoxChecked : m_checkBoxNormal;
    const QSize size = PictureSize(box);
    // A picture without area draws nothing.
    if (size.width() < 1 || size.height() < 1)
        return;
    painter.drawImage(m_checkBoxOffset, height() / 2 - size.height() / 2, box);
}

bool TSkinButton::LeftButtonDown(const QPoint& pos)
{
    if (m_showCheckBox && CheckBoxArea().Contains(pos.x(), pos.y())) {
        ToggleCheckBox();
        return false;
    }
    return true;
}

void TSkinButton::MouseDown(Qt::MouseButton button, const QPoint& pos)
{
    // Only a normal button goes Down, so a disabled one stays disabled; OnMouseDown is sent either
    // way.
    if (m_state == bsNormal && button == Qt::LeftButton)
        SetState(bsDown);
    emit OnMouseDown(button, pos);
}

void TSkinButton::MouseUp(Qt::MouseButton button, const QPoint& pos)
{
    if (m_state == bsDown)
        SetState(bsNormal);
    emit OnMouseUp(button, pos);
}

void TSkinButton::MouseMove(const QPoint& pos)
{
    // The bottom edge counts as inside here, unlike the hit tests.
    const bool inside = pos.x() >= 0 && pos.x() < width() && pos.y() >= 0 && pos.y() <= height();
    // Moves only turn hover on, never off (MouseLeft does that), and not while the button is held.
    if (inside && !m_hover && m_state != bsDown)
        SetHover(true);
    emit OnMouseMove(pos);
}

void TSkinButton::Click()
{
    if (m_state == bsDown)
        SetState(bsNormal);
    emit OnClick();
}

void TSkinButton::MouseEntered()
{
    // A disabled button neither hovers nor sends OnMouseEnter.
    if (isEnabled()) {
        emit OnMouseEnter();
        SetHover(true);
    }
}

void TSkinButton::MouseLeft()
{
    if (isEnabled()) {
        emit OnMouseExit();
        SetHover(false);
    }
    // Sent even when disabled, unlike OnMouseExit.
    emit OnMouseLeave();
}

void TSkinButton::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // A press the check box used up sets no m_clicked and reaches no MouseDown.
        if (!LeftButtonDown(pos))
            return;
        m_clicked = true;
    }
    MouseDown(event->button(), pos);
}

void TSkinButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click: it presses again but never clicks.
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && !LeftButtonDown(pos))
        return;
    // OnDblClick is sent before MouseDown, so listeners see it ahead of this press's OnMouseDown.
    emit OnDblClick();
    MouseDown(event->button(), pos);
}

void TSkinButton::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Click runs before MouseUp, while m_state is still Down; a release outside the button only
    // clears m_clicked.
    if (event->button() == Qt::LeftButton && m_clicked) {
        m_clicked = false;
        if (rect().contains(pos))
            Click();
    }
    MouseUp(event->button(), pos);
}

void TSkinButton::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->buttons() != Qt::NoButton) {
        // The mouse is captured: Qt holds enter and leave back until the release.
        const bool inside = rect().contains(pos);
        // m_entered keeps these and the real enter and leave events from reporting the same
        // crossing twice.
        if (inside && !m_entered) {
            m_entered = true;
            MouseEntered();
        } else if (!inside && m_entered) {
            m_entered = false;
            MouseLeft();
        }
    }
    MouseMove(pos);
}

void TSkinButton::enterEvent(QEnterEvent* event)
{
    if (!m_entered) {
        m_entered = true;
        MouseEntered();
    }
    QWidget::enterEvent(event);
}

void TSkinButton::leaveEvent(QEvent* event)
{
    if (m_entered) {
        m_entered = false;
        MouseLeft();
    }
    QWidget::leaveEvent(event);
}

void TSkinButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // Enabling or disabling drops a held Down state: an enabled button always becomes Normal.
        m_state = isEnabled() ? bsNormal : bsDisabled;
        update();
    }
    QWidget::changeEvent(event);
}

bool TSkinButton::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && !m_showHint) {
        // Returning true marks the tool tip handled, so QWidget never shows it while ShowHint is
        // off.
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}
