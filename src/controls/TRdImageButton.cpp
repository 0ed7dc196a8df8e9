/*
 * Draws a skinned button with a clickable icon beside its caption. It overrides TSkinButton's
 * mouse hooks so a press on the icon drives m_iconState and IconOnClick instead of the Down state
 * and OnClick. Paint order is the face through the nine-part margins, then the caption, the icon
 * and the check box.
 */
#include "TRdImageButton.h"

#include "NinePart.h"
#include "SkinPicture.h"

#include <QPainter>

namespace {

// The smallest face that gets margins of its own when it arrives with none.
constexpr int MinSquareFace = 15;

} // namespace

TRdImageButton::TRdImageButton(QWidget* parent)
    : TSkinButton(parent)
{
    // Any change to the margins repaints and re-fits the size through ImageOptionChanged.
    m_imageOption.OnChange = [this] { ImageOptionChanged(); };
}

void TRdImageButton::SetAutoSize(bool value)
{
    m_autoSize = value;
    // Only acts when on and a normal face exists; it is re-run after face or margin changes so the
    // size follows the new face.
    if (m_autoSize && !IsEmptyPicture(ImageNormal()))
        resize(PictureSize(ImageNormal()));
}

void TRdImageButton::ImageOptionChanged()
{
    // When Reset reports true, the margins become thirds of the normal face: a 30x24 face gives
    // 10, 8, 8, 10.
    if (m_imageOption.Reset()) {
        const QSize face = PictureSize(ImageNormal());
        m_imageOption.SetMargins(face.width() / 3, face.height() / 3, face.height() / 3, face.width() / 3);
    }
    SetAutoSize(m_autoSize);
    update();
}

void TRdImageButton::FaceChanged(bool normal)
{
    const QSize face = PictureSize(ImageNormal());
    // Default thirds only for a new square normal face of at least MinSquareFace with no margins
    // yet: 45x45 gets 15 each, 40x30 gets none.
    if (normal && m_imageOption.Empty() && face.width() == face.height() && face.width() >= MinSquareFace)
        m_imageOption.SetMargins(face.width() / 3, face.height() / 3, face.height() / 3, face.width() / 3);
    SetAutoSize(m_autoSize);
    update();
}

QImage TRdImageButton::GreyIcon(const QImage& icon)
{
    QImage grey = icon.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb p = line[x];
            // Weighted luma whose weights sum to 256, so white stays 255 and pure red gives 77 *
            // 255 / 256 = 76; alpha is kept.
            const int v = (28 * qBlue(p) + 151 * qGreen(p) + 77 * qRed(p)) / 256;
            line[x] = qRgba(v, v, v, qAlpha(p));
        }
    }
    return grey;
}

QImage TRdImageButton::CurrentIcon() const
{
    if (!IconVisible())
        return {};
    const QImage(&set)[4] = m_icons[Expand() ? 0 : 1];
    const QImage& normal = set[0];
    if (m_state == bsDisabled) {
        if (!IsEmptyPicture(set[3]))
            return set[3];
        // Without a disable icon, a grey copy of the normal icon is made again at every call.
        return IsEmptyPicture(normal) ? QImage() : GreyIcon(normal);
    }
    const QImage& icon = m_iconState == isDown ? set[1] : m_iconState == isHover ? set[2] : set[0];
    if (!IsEmptyPicture(icon))
        return icon;
    return IsEmptyPicture(normal) ? QImage() : normal;
}

QRect TRdImageButton::IconRect() const
{
    if (!IconVisible())
        return {};
    const QImage& normal = m_icons[Expand() ? 0 : 1][0];
    if (IsEmptyPicture(normal))
        return {};
    const int w = PictureWidth(normal);
    const int h = PictureHeight(normal);
    int left = 0;
    // Width 100, icon 16, offset 10: left gives 10, right gives 100 - 10 - 16 = 74, centre gives
    // (100 - 16) / 2 + 10 = 52.
    switch (IconAlign()) {
    case taLeftJustify:
        left = IconOffset();
        break;
    case taRightJustify:
        left = width() - IconOffset() - w;
        break;
    case taCenter:
        left = (width() - w) / 2 + IconOffset();
        break;
    }
    return QRect(left, (height() - h) / 2, w, h);
}

const QImage& TRdImageButton::Face() const
{
    // Down face while held and hovered or while expanded, then over when hovered and enabled, then
    // disabled, then ExpandImage, which is reached only when there is no down face.
    if (((m_state == bsDown && m_hover) || Expand()) && !IsEmptyPicture(ImageDown()))
        return ImageDown();
    if (m_hover && isEnabled() && !IsEmptyPicture(ImageOver()))
        return ImageOver();
    if (m_state == bsDisabled && !IsEmptyPicture(ImageDisabled()))
        return ImageDisabled();
    if (Expand() && !IsEmptyPicture(ExpandImage()))
        return ExpandImage();
    return ImageNormal();
}

void TRdImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    if (m_state == bsDisabled)
        painter.setPen(DisabledFontColor());
    else if (m_hover && m_fontHoverColor.isValid())
        painter.setPen(m_fontHoverColor);
    else
        painter.setPen(FontColor());

    TRect R = TRect::FromQRect(rect());
    DrawNinePart(painter, Face(), R.ToQRect(), m_imageOption);

    if (ButtonCaptionALignment() == taLeftJustify)
        R.Left += TextOffset();
    else if (ButtonCaptionALignment() == taRightJustify)
        R.Right -= TextOffset();
    const int flags = AlignmentFlag(ButtonCaptionALignment()) | (m_wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);

    // The caption's own box, measured as it would be drawn from R's top-left corner.
    const QFontMetrics metrics = painter.fontMetrics();
    auto measure = [&](int left, int right) {
        const QRect r = metrics.boundingRect(QRect(left, R.Top, std::max(0, right - left), R.Height()),
                                             (m_wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine), Caption());
        return QSize(r.width(), r.height());
    };
    // The caption's size is centred in R; left alignment widens the box to all of R, right
    // alignment puts it against R's right edge.
    QSize size = measure(R.Left, R.Right);
    TRect box{R.Left + (R.Width() - size.width()) / 2, R.Top + (R.Height() - size.height()) / 2, 0, 0};
    box.Right = box.Left + size.width();
    box.Bottom = box.Top + size.height();
    if (ButtonCaptionALignment() == taLeftJustify) {
        box.Left = R.Left;
        box.Right = R.Right;
    } else if (ButtonCaptionALignment() == taRightJustify) {
        box.Left = R.Right - size.width();
        box.Right = R.Right;
    }

    // A box left of TextLeftMargin shifts right; past R it is cut at R.Right, re-measured (it may
    // wrap taller) and re-centred. Left aligned, width 100, TextOffset 20, margin 30: 20..100
    // becomes 30..110, then 30..100.
    if (m_textLeftMargin > box.Left) {
        box.Right += m_textLeftMargin - box.Left;
        box.Left = m_textLeftMargin;
        if (box.Right > R.Right) {
            box.Right = R.Right;
            size = measure(m_textLeftMargin, R.Right);
            box.Top = R.Top + (R.Height() - size.height()) / 2;
            box.Bottom = box.Top + size.height();
        }
    }

    box.Top += TextTopOffset();
    box.Bottom += TextTopOffset();
    painter.save();
    // Clipped to the box and drawn from its top, since the box already holds the vertical
    // placement.
    painter.setClipRect(box.ToQRect());
    painter.drawText(box.ToQRect(), flags | Qt::AlignTop, Caption());
    painter.restore();

    const QImage icon = CurrentIcon();
    if (!icon.isNull()) {
        const QRect r = IconRect();
        const QSize size = PictureSize(icon);
        // Horizontal place comes from IconRect, but height is centred on the shown icon's own
        // size.
        painter.drawImage(QRect(QPoint(r.left(), (height() - size.height()) / 2), size), icon);
    }
    if (ShowCheckBox())
        DrawCheckBox(painter);
}

void TRdImageButton::SetIconState(TIconState state)
{
    if (m_iconState == state)
        return;
    m_iconState = state;
    update();
}

bool TRdImageButton::LeftButtonDown(const QPoint& pos)
{
    if (!ShowCheckBox())
        return true;
    if (CheckBoxArea().Contains(pos.x(), pos.y())) {
        ToggleCheckBox();
        return false;
    }
    // Anywhere but the icon the press also toggles, and then goes on as a press.
    if (!InIconArea(pos))
        ToggleCheckBox();
    return true;
}

void TRdImageButton::MouseDown(Qt::MouseButton button, const QPoint& pos)
{
    // The base is skipped: m_state never goes Down, so the face stays up, yet OnMouseDown is still
    // sent.
    if (button == Qt::LeftButton && InIconArea(pos)) {
        SetIconState(isDown);
        emit OnMouseDown(button, pos);
        return;
    }
    TSkinButton::MouseDown(button, pos);
}

void TRdImageButton::Click()
{
    // A press on the icon belongs to the icon: it reports through IconOnClick only.
    if (m_iconState == isDown)
        return;
    TSkinButton::Click();
}

void TRdImageButton::MouseUp(Qt::MouseButton button, const QPoint& pos)
{
    // Runs after Click during the same release, so Click has already seen isDown; any release
    // after an icon press reports here, inside or outside the icon.
    if (m_iconState == isDown)
        emit IconOnClick();
    SetIconState(isNormal);
    TSkinButton::MouseUp(button, pos);
}

void TRdImageButton::MouseMove(const QPoint& pos)
{
    // While the icon is held its state stays down, even when the pointer leaves it.
    if (m_iconState != isDown)
        SetIconState(InIconArea(pos) ? isHover : isNormal);
    TSkinButton::MouseMove(pos);
}

void TRdImageButton::MouseLeft()
{
    if (m_iconState != isDown)
        SetIconState(isNormal);
    TSkinButton::MouseLeft();
}
