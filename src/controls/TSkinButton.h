#pragma once
// What the two picture-drawn buttons share: the button state kept from the mouse, the hover
// flag, the face pictures, the caption settings and the check box.
#include "ControlTypes.h"

#include <QImage>
#include <QWidget>

class QPainter;

class TSkinButton : public QWidget {
    Q_OBJECT
public:
    enum TButtonState { bsNormal = 0, bsDown = 1, bsDisabled = 2 };

    explicit TSkinButton(QWidget* parent = nullptr);

    TButtonState State() const { return m_state; }
    bool Hovered() const { return m_hover; }

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& value);

    const QImage& ImageNormal() const { return m_imageNormal; }
    const QImage& ImageDown() const { return m_imageDown; }
    const QImage& ImageOver() const { return m_imageOver; }
    const QImage& ImageDisabled() const { return m_imageDisabled; }
    const QImage& ImageSelected() const { return m_imageSelected; }
    const QImage& ExpandImage() const { return m_expandImage; }
    // A null image gives an empty face.
    void SetImageNormal(const QImage& value);
    void SetImageDown(const QImage& value);
    void SetImageOver(const QImage& value);
    void SetImageDisabled(const QImage& value);
    // Kept with the other faces; no state of the button shows it.
    void SetImageSelected(const QImage& value) { m_imageSelected = value; }
    void SetExpandImage(const QImage& value);

    bool Expand() const { return m_expand; }
    void SetExpand(bool value) { Change(m_expand, value); }
    TAlignment ButtonCaptionALignment() const { return m_captionAlignment; }
    void SetButtonCaptionALignment(TAlignment value) { Change(m_captionAlignment, value); }
    int TextOffset() const { return m_textOffset; }
    void SetTextOffset(int value) { Change(m_textOffset, value); }
    int TextTopOffset() const { return m_textTopOffset; }
    void SetTextTopOffset(int value) { Change(m_textTopOffset, value); }
    int IconOffset() const { return m_iconOffset; }
    void SetIconOffset(int value) { Change(m_iconOffset, value); }
    bool IconVisible() const { return m_iconVisible; }
    void SetIconVisible(bool value) { Change(m_iconVisible, value); }
    TAlignment IconAlign() const { return m_iconAlign; }
    void SetIconAlign(TAlignment value) { Change(m_iconAlign, value); }

    bool ShowCheckBox() const { return m_showCheckBox; }
    void SetShowCheckBox(bool value) { Change(m_showCheckBox, value); }
    bool Checked() const { return m_checked; }
    void SetChecked(bool value) { Change(m_checked, value); }
    const QImage& CheckBoxNormalImage() const { return m_checkBoxNormal; }
    void SetCheckBoxNormalImage(const QImage& value);
    const QImage& CheckBoxCheckedImage() const { return m_checkBoxChecked; }
    void SetCheckBoxCheckedImage(const QImage& value);
    int CheckBoxOffset() const { return m_checkBoxOffset; }
    void SetCheckBoxOffset(int value) { Change(m_checkBoxOffset, value); }

    QColor DisabledFontColor() const { return m_disabledFontColor; }
    void SetDisabledFontColor(const QColor& value) { Change(m_disabledFontColor, value); }

    QString SubCaption() const { return m_subCaption; }
    void SetSubCaption(const QString& value) { Change(m_subCaption, value); }
    QString SubCaptionData() const { return m_subCaptionData; }
    void SetSubCaptionData(const QString& value) { Change(m_subCaptionData, value); }
    int SubCaptionOffset() const { return m_subCaptionOffset; }
    void SetSubCaptionOffset(int value) { Change(m_subCaptionOffset, value); }
    const TFont& SubCaptionFont() const { return m_subCaptionFont; }
    void SetSubCaptionFont(const TFont& value);
    const TFont& SubCaptionDataFont() const { return m_subCaptionDataFont; }
    void SetSubCaptionDataFont(const TFont& value);

    // The hint is the tool tip; it only shows while ShowHint is on.
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& value) { setToolTip(value); }
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool value) { m_showHint = value; }

    // The caption's colour when the button is enabled: the widget's text colour.
    QColor FontColor() const;

signals:
    void OnClick();
    void OnDblClick();
    void OnMouseDown(Qt::MouseButton button, QPoint pos);
    void OnMouseUp(Qt::MouseButton button, QPoint pos);
    void OnMouseMove(QPoint pos);
    void OnMouseEnter();
    void OnMouseExit();
    void OnMouseLeave();
    void CheckBoxOnClick();

protected:
    // A left press (or the press of a double click) before anything else sees it; false when
    // the press was used up here (the check box) and goes no further.
    virtual bool LeftButtonDown(const QPoint& pos);
    virtual void MouseDown(Qt::MouseButton button, const QPoint& pos);
    virtual void MouseUp(Qt::MouseButton button, const QPoint& pos);
    virtual void MouseMove(const QPoint& pos);
    virtual void Click();
    virtual void MouseEntered();
    virtual void MouseLeft();
    // A face picture changed; `normal` when it was ImageNormal.
    virtual void FaceChanged(bool normal) { repaint(); }

    void SetState(TButtonState state);
    void SetHover(bool on);
    // Flips Checked, tells CheckBoxOnClick and repaints later.
    void ToggleCheckBox();
    // Left edge at CheckBoxOffset, as wide as the unchecked picture, centred vertically.
    TRect CheckBoxArea() const;
    void DrawCheckBox(QPainter& painter) const;

    template <class T>
    void Change(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        update();
    }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    TButtonState m_state = bsNormal;
    bool m_hover = false;

private:
    QString m_caption;
    QImage m_imageNormal, m_imageDown, m_imageOver, m_imageDisabled, m_imageSelected, m_expandImage;
    bool m_expand = false;
    TAlignment m_captionAlignment = taCenter;
    int m_textOffset = 20;
    int m_textTopOffset = 0;
    int m_iconOffset = 10;
    bool m_iconVisible = true;
    TAlignment m_iconAlign = taRightJustify;
    bool m_showCheckBox = false;
    bool m_checked = false;
    QImage m_checkBoxNormal, m_checkBoxChecked;
    int m_checkBoxOffset = 10;
    QColor m_disabledFontColor;
    QString m_subCaption, m_subCaptionData;
    int m_subCaptionOffset = 50;
    TFont m_subCaptionFont, m_subCaptionDataFont;
    bool m_showHint = false;
    // The pointer is over the button as far as enter and leave go; a press captures the mouse,
    // so while a button is held the crossings are worked out from the moves.
    bool m_entered = false;
    // A left press began on the button (and not on its check box): a release inside clicks.
    bool m_clicked = false;
};
