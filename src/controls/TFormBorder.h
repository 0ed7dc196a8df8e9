#pragma once
// A skinned strip along one edge of a frameless form, drawn from up to five pictures. It gives
// the form back what the missing window frame gave it: moving the window by dragging the strip,
// resizing it from the strip's edges and corners, and maximise, restore and minimise through
// buttons that the form supplies. The border never moves or sizes the window itself; it asks
// the window manager, so the desktop's own drag loops run.
//
// Docking: the border keeps itself against one edge of its parent widget. It watches the
// parent's resize events and, by type, takes the parent's full width (btHeader at the top,
// btFooter at the bottom) or full height (btLefter at the left, btRighter at the right),
// keeping its own thickness. Other docked siblings are not taken into account.
//
// Window flags: the form is expected to be a Qt::FramelessWindowHint window. The border adds no
// flags of its own: a frameless top-level window keeps its task-bar entry, its minimise from the
// task bar and the window manager's window menu without further hints.
#include "ControlTypes.h"

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

enum TBorderType { btHeader, btFooter, btLefter, btRighter };

class TFormBorder : public QWidget {
    Q_OBJECT
public:
    // Hands a drag to the window manager: empty edges ask for a move, others for a resize from
    // those edges. Answers whether the window manager took it.
    using TSystemDrag = std::function<bool(QWidget* form, Qt::Edges edges)>;

    explicit TFormBorder(QWidget* parent = nullptr);
    ~TFormBorder() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& value);

    TBorderType Ex_BorderType() const { return m_borderType; }
    void SetEx_BorderType(TBorderType value);

    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment value);

    // A picture re-lays the strip out only when it holds a graphic once assigned: clearing one
    // leaves the rectangles as they were until the next re-layout, and it is simply not drawn.
    const QImage& Ex_LeftPic() const { return m_leftPic; }
    void SetEx_LeftPic(const QImage& value);
    const QImage& Ex_RightPic() const { return m_rightPic; }
    void SetEx_RightPic(const QImage& value);
    const QImage& Ex_BorderPic() const { return m_borderPic; }
    void SetEx_BorderPic(const QImage& value);
    const QImage& Ex_ClientPic() const { return m_clientPic; }
    void SetEx_ClientPic(const QImage& value);
    const QImage& Ex_RightBottomPic() const { return m_rightBottomPic; }
    void SetEx_RightBottomPic(const QImage& value);

    // On a side strip (btLefter, btRighter) moving and resizing exclude each other: turning one
    // on turns the other off.
    bool CanMove() const { return m_canMove; }
    void SetCanMove(bool value);
    bool CanDragResize() const { return m_canDragResize; }
    void SetCanDragResize(bool value);

    // The corner grips' size; 12 by 12 at creation. Assigning the right, border or right-bottom
    // picture works it out again when the right-bottom picture holds a graphic.
    int SizeRectWidth() const { return m_sizeRectWidth; }
    void SetSizeRectWidth(int value);
    int SizeRectHeight() const { return m_sizeRectHeight; }
    void SetSizeRectHeight(int value);

    // Buttons of the form. A left-button release on the maximise or restore button runs the
    // maximise/restore toggle, on the minimise button minimises the form; the button's own click
    // behaviour follows. A button is let go when the property changes, when it is destroyed and
    // when the border goes.
    QWidget* MaxFormButton() const { return m_maxButton; }
    void SetMaxFormButton(QWidget* value);
    QWidget* RestoreFormButton() const { return m_restoreButton; }
    void SetRestoreFormButton(QWidget* value);
    QWidget* MinFormButtom() const { return m_minButton; }
    void SetMinFormButtom(QWidget* value);

    // The background; the window colour by default. The caption takes the widget's font and
    // its text colour.
    QColor Color() const { return m_color; }
    void SetColor(const QColor& value);

    // The form whose window the border acts on: the top-level widget above it, or none.
    QWidget* OwningForm() const;

    // Replaces the way drags reach the window manager; an empty hook restores the default,
    // which asks the form's QWindow for startSystemMove / startSystemResize.
    void SetSystemDrag(TSystemDrag hook);

    // Maximises a normal form or restores a maximised one, as a double click on the strip does.
    // Nothing happens unless CanDragResize is on, a form exists and the button for the
    // direction is set.
    void ToggleMaximize();

    // The layout in control coordinates. Hit tests take all four edges as inside, so
    // neighbouring rectangles share their common line and the order of the tests decides.
    TRect LeftGrip() const { return m_leftGrip; }
    TRect RightGrip() const { return m_rightGrip; }
    TRect LeftEnd() const { return m_leftEnd; }
    TRect RightEnd() const { return m_rightEnd; }
    TRect EdgeStrip() const { return m_edgeStrip; }
    TRect MoveArea() const { return m_moveArea; }
    // Where a footer draws its right-bottom picture.
    QPoint CornerOrigin() const { return m_cornerOrigin; }

signals:
    void OnFormMaximize();
    void OnFormNormal();
    void OnFormMinimize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class TFormState { Normal, Minimized, Maximized };

    TFormState FormState() const;
    void Relayout();
    void RelayoutAndRepaint();
    void PictureChanged(const QImage& picture);
    void AutoSizeRect();
    void Dock();
    void WatchParent(QWidget* parent);
    void Hook(QPointer<QWidget>& field, QWidget* value);
    void MinimizeForm();
    // The edges a press at `pos` resizes from, or none.
    std::optional<Qt::Edges> ResizeEdges(const QPoint& pos) const;
    Qt::CursorShape CursorAt(const QPoint& pos) const;

    QString m_caption;
    TBorderType m_borderType = btHeader;
    TAlignment m_alignment = taCenter;
    QImage m_leftPic, m_rightPic, m_borderPic, m_clientPic, m_rightBottomPic;
    bool m_canMove = true;
    bool m_canDragResize = false;
    // The cursor on entry; none when the border had no cursor of its own.
    std::optional<QCursor> m_savedCursor;
    TRect m_leftEnd, m_rightEnd, m_edgeStrip, m_moveArea, m_leftGrip, m_rightGrip;
    QPoint m_cornerOrigin;
    int m_sizeRectWidth = 12;
    int m_sizeRectHeight = 12;
    QColor m_color;
    QPointer<QWidget> m_maxButton, m_restoreButton, m_minButton;
    QPointer<QWidget> m_watchedParent;
    // The form's geometry before the border maximised it, put back on restore.
    QRect m_normalGeometry;
    TSystemDrag m_systemDrag;
};
