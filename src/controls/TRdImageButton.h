#pragma once
// A picture-drawn button whose faces are drawn in nine parts, so one face fits any size. Its
// caption can take a hover colour and wrap; it has expand and collapse icon sets with a grey
// version made on the fly for the disabled state.
#include "TDesignRect.h"
#include "TSkinButton.h"

class TRdImageButton : public TSkinButton {
    Q_OBJECT
public:
    enum TIconState { isNormal = 0, isDown = 1, isHover = 2 };

    explicit TRdImageButton(QWidget* parent = nullptr);

    TIconState IconState() const { return m_iconState; }

    // The caption's colour while hovered; an invalid colour keeps the widget's text colour.
    QColor FontHoverColor() const { return m_fontHoverColor; }
    void SetFontHoverColor(const QColor& value) { Change(m_fontHoverColor, value); }

    // The nine-part margins of the faces. Changing them (or a new ImageNormal) repaints.
    TDesignRect& ImageOption() { return m_imageOption; }
    const TDesignRect& ImageOption() const { return m_imageOption; }
    void SetImageOption(const TDesignRect& value) { m_imageOption.Assign(&value); }

    // The Up set is used while Expand is on, the Dn set otherwise.
    const QImage& UpNormalIcon() const { return m_icons[0][0]; }
    const QImage& UpDownIcon() const { return m_icons[0][1]; }
    const QImage& UpHoverIcon() const { return m_icons[0][2]; }
    const QImage& UpDisableIcon() const { return m_icons[0][3]; }
    const QImage& DnNormalIcon() const { return m_icons[1][0]; }
    const QImage& DnDownIcon() const { return m_icons[1][1]; }
    const QImage& DnHoverIcon() const { return m_icons[1][2]; }
    const QImage& DnDisableIcon() const { return m_icons[1][3]; }
    void SetUpNormalIcon(const QImage& value) { SetIcon(0, 0, value); }
    void SetUpDownIcon(const QImage& value) { SetIcon(0, 1, value); }
    void SetUpHoverIcon(const QImage& value) { SetIcon(0, 2, value); }
    void SetUpDisableIcon(const QImage& value) { SetIcon(0, 3, value); }
    void SetDnNormalIcon(const QImage& value) { SetIcon(1, 0, value); }
    void SetDnDownIcon(const QImage& value) { SetIcon(1, 1, value); }
    void SetDnHoverIcon(const QImage& value) { SetIcon(1, 2, value); }
    void SetDnDisableIcon(const QImage& value) { SetIcon(1, 3, value); }

    // The caption never starts left of this.
    int TextLeftMargin() const { return m_textLeftMargin; }
    void SetTextLeftMargin(int value) { Change(m_textLeftMargin, value); }
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool value) { Change(m_wordWrap, value); }
    // With a face picture the button takes its size.
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool value);

    // The rectangle the icon is drawn in (and hit in); empty without an icon.
    QRect IconRect() const;
    // The icon as a disabled button shows it when the set has no disable icon of its own.
    static QImage GreyIcon(const QImage& icon);

signals:
    // The release that follows a press on the icon, wherever it happens.
    void IconOnClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool LeftButtonDown(const QPoint& pos) override;
    void MouseDown(Qt::MouseButton button, const QPoint& pos) override;
    void MouseUp(Qt::MouseButton button, const QPoint& pos) override;
    void MouseMove(const QPoint& pos) override;
    void Click() override;
    void MouseLeft() override;
    void FaceChanged(bool normal) override;

private:
    void SetIcon(int set, int state, const QImage& value)
    {
        m_icons[set][state] = value;
        update();
    }
    void ImageOptionChanged();
    void SetIconState(TIconState state);
    const QImage& Face() const;
    // The icon for the present state, or a null image.
    QImage CurrentIcon() const;
    bool InIconArea(const QPoint& pos) const { return IconRect().contains(pos); }

    TIconState m_iconState = isNormal;
    QColor m_fontHoverColor;
    TDesignRect m_imageOption;
    QImage m_icons[2][4]; // [Up, Dn][normal, down, hover, disable]
    int m_textLeftMargin = 0;
    bool m_wordWrap = false;
    bool m_autoSize = false;
};
