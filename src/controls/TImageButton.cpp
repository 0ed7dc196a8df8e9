/*
 * Paints a skinned button in layers. Face picks the background from the press, hover, enabled and
 * expand state. The caption icon, caption, description, pro image, sub-caption, icon, check box
 * and gauge then follow, each drawn over the earlier ones. MouseUp and MouseMove set m_iconState
 * from InIconArea before the base class gets the event, and DrawIcon reads it when painting. The
 * gauge places its arrow with RiskRateArrowOffset.
 */
#include "TImageButton.h"

#include "SkinPicture.h"

#include <QPainter>

namespace {

// Draws `text` in `font` with a saved and restored painter, so the caller's font and pen stay.
void DrawTextIn(QPainter& painter, const TRect& r, int flags, const QString& text, const TFont& font)
{
    painter.save();
    painter.setFont(font.Font);
    painter.setPen(font.Color);
    painter.drawText(r.ToQRect(), flags, text);
    painter.restore();
}

} // namespace

TImageButton::TImageButton(QWidget* parent)
    : TSkinButton(parent)
{
}

void TImageButton::SetRiskRate(int value)
{
    // Only the upper end is bounded: with RiskRateMax 5, a value of 9 is stored as 5, while a
    // negative value is kept.
    Change(m_riskRate, std::min(value, m_riskRateMax));
}

int TImageButton::RiskRateArrowOffset() const
{
    const int bw = PictureWidth(m_riskRateBg);
    // Tested first, so with RiskRateMax 3, level 3 sits at bw - 10, not 10.
    if (m_riskRate == m_riskRateMax)
        return bw - 10;
    switch (m_riskRate) {
    case 1:
        return 5;
    case 2:
        return PictureWidth(m_riskRateImage) / 2;
    case 3:
        return 10;
    // Example: a 110-pixel gauge with RiskRateMax 5 puts level 4 at 100 * 4 / 5 = 80.
    default:
        // Other levels have no place of their own: share the gauge out in proportion.
        return m_riskRateMax > 0 ? std::max(0, (bw - 10) * m_riskRate / m_riskRateMax) : 0;
    }
}

bool TImageButton::InIconArea(const QPoint& pos) const
{
    if (!IconVisible())
        return false;
    const QSize icon = PictureSize(m_upNormalIcon);
    // On a 100 by 40 button with a 20 by 16 icon, the area runs from x 80 to 100 and from y 12
    // down to the bottom edge at 40.
    const TRect area{width() - icon.width(), (height() - icon.height()) / 2, width(), height()};
    return area.Contains(pos.x(), pos.y());
}

void TImageButton::MouseUp(Qt::MouseButton button, const QPoint& pos)
{
    // Set before the base class handles the release, so a release over the icon keeps the pressed
    // picture.
    m_iconState = InIconArea(pos) ? isDown : isNormal;
    TSkinButton::MouseUp(button, pos);
}

void TImageButton::MouseMove(const QPoint& pos)
{
    // The icon follows without a repaint of its own.
    m_iconState = InIconArea(pos) ? isHover : isNormal;
    TSkinButton::MouseMove(pos);
}

const QImage& TImageButton::Face() const
{
    // First match wins: the pressed face also needs hover, hover needs the button enabled, and an
    // empty picture falls through to the next case.
    if (m_state == bsDown && m_hover && !IsEmptyPicture(ImageDown()))
        return ImageDown();
    if (m_hover && !IsEmptyPicture(ImageOver()) && isEnabled())
        return ImageOver();
    if (m_state == bsDisabled && !IsEmptyPicture(ImageDisabled()))
        return ImageDisabled();
    if (Expand() && !IsEmptyPicture(ExpandImage()))
        return ExpandImage();
    return ImageNormal();
}

void TImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int W = width();
    const int H = height();
    TRect R{0, 0, W, H};

    painter.setFont(font());
    painter.setPen(FontColor());

    const QImage& face = Face();
    if (!IsEmptyPicture(face)) {
        // A face under 6 pixels wide is drawn twice: first into a right-end strip as wide as the
        // logical horizontal DPI, then over the whole button.
        if (PictureWidth(face) < 6) {
            const int ppi = logicalDpiX();
            painter.drawImage(TRect{R.Right - ppi, R.Top, R.Right, R.Bottom}.ToQRect(), face);
        }
        painter.drawImage(R.ToQRect(), face);
    }

    // DrawTextIn sets its own pen, so only the caption takes the disabled colour.
    if (m_state == bsDisabled)
        painter.setPen(DisabledFontColor());

    const int align = AlignmentFlag(ButtonCaptionALignment());
    if (ButtonCaptionALignment() == taLeftJustify)
        R.Left += TextOffset();
    else if (ButtonCaptionALignment() == taRightJustify)
        R.Right -= TextOffset();

    const int textWidth = painter.fontMetrics().horizontalAdvance(Caption());
    DrawCaptionIcon(painter, textWidth);

    // Left-justified captions lose the icon's full width on the right; right-justified ones lose
    // half of it.
    if (!IsEmptyPicture(m_dnNormalIcon)) {
        if (ButtonCaptionALignment() == taLeftJustify)
            R.Right -= PictureWidth(m_dnNormalIcon);
        else if (ButtonCaptionALignment() == taRightJustify)
            R.Right -= PictureWidth(m_dnNormalIcon) / 2;
    }

    // D copies R before the caption's top offset is added, so on a 60-pixel-high button the
    // description starts at y 30.
    TRect D = R;
    R.Top += TextTopOffset();
    D.Top += D.Height() / 2;
    D.Right = D.Left + m_captionDescWidth;

    if (textWidth < R.Width()) {
        painter.drawText(R.ToQRect(), align | Qt::AlignVCenter | Qt::TextSingleLine, Caption());
    } else {
        // Too wide for one line: wrap, starting from the top.
        R.Top = std::max(R.Top, 0);
        painter.drawText(R.ToQRect(), align | Qt::AlignTop | Qt::TextWordWrap, Caption());
    }

    if (m_captionDescVisible) {
        D.Top += m_captionDescTopOffset;
        DrawTextIn(painter, D, align | Qt::AlignTop | Qt::TextWordWrap, m_captionDesc, m_captionDescFont);
    }

    // Placed 50 pixels left of R's narrowed right edge, centred on the button's height plus its
    // own offset.
    if (!IsEmptyPicture(m_proImage))
        painter.drawImage(R.Right - 50, H / 2 - PictureHeight(m_proImage) / 2 + m_proImageTopOffset, m_proImage);

    R.Left = 0;
    R.Right = W + SubCaptionOffset();
    // Only whether m_subCaptionTopOffset is nonzero counts: it takes the caption's top offset back
    // out.
    if (m_subCaptionTopOffset != 0)
        R.Top -= TextTopOffset();
    const int subFlags = Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine;
    if (!SubCaption().isEmpty())
        DrawTextIn(painter, R, subFlags, SubCaption(), SubCaptionFont());
    if (!SubCaptionData().isEmpty()) {
        // The data text ends where the sub-caption begins.
        R.Right -= QFontMetrics(SubCaptionDataFont().Font).horizontalAdvance(SubCaption());
        DrawTextIn(painter, R, subFlags, SubCaptionData(), SubCaptionDataFont());
    }

    DrawIcon(painter);
    if (ShowCheckBox())
        DrawCheckBox(painter);
    if (m_riskRateVisible)
        DrawRiskRate(painter);
}

void TImageButton::DrawIcon(QPainter& painter) const
{
    if (!IconVisible())
        return;
    const QImage* icon = &m_upNormalIcon;
    if (m_iconState == isDown)
        icon = &m_upDownIcon;
    else if (m_iconState == isHover)
        icon = &m_upHoverIcon;
    // A missing hover or pressed picture falls back to UpNormalIcon; if that is empty too, nothing
    // is drawn.
    if (IsEmptyPicture(*icon))
        icon = &m_upNormalIcon;
    if (IsEmptyPicture(*icon))
        return;
    const int W = width();
    const int w = PictureWidth(*icon);
    const int h = PictureHeight(*icon);
    int left = 0;
    switch (IconAlign()) {
    case taRightJustify:
        left = W - w - IconOffset();
        break;
    case taLeftJustify:
        left = IconOffset();
        break;
    case taCenter:
        // Example: W 100, a 20-pixel icon and IconOffset 4 give 50 - 10 - 4 = 36.
        left = W / 2 - w / 2 - IconOffset();
        break;
    }
    painter.drawImage(QRect(left, (height() - h) / 2, w, h), *icon);
}

void TImageButton::DrawCaptionIcon(QPainter& painter, int textWidth) const
{
    if (!m_captionIconVisible || IsEmptyPicture(m_captionIcon))
        return;
    const int W = width();
    const int w = PictureWidth(m_captionIcon);
    const int h = PictureHeight(m_captionIcon);
    int left = 0;
    switch (ButtonCaptionALignment()) {
    case taRightJustify:
        left = W - textWidth - w - TextOffset();
        break;
    case taLeftJustify:
        left = TextOffset() - w - 10;
        break;
    case taCenter:
        left = W / 2 - w / 2 - TextOffset() - w - 10;
        break;
    }
    painter.drawImage(QRect(left, (height() - h) / 2, w, h), m_captionIcon);
}

void TImageButton::DrawRiskRate(QPainter& painter) const
{
    // Both pictures need some width, or the whole gauge, arrow and label are skipped.
    if (m_riskRateBg.width() < 1 || m_riskRateImage.width() < 1)
        return;
    const int W = width();
    const int H = height();
    const int bw = PictureWidth(m_riskRateBg);
    const int bh = PictureHeight(m_riskRateBg);
    const QRect gauge(W - bw - m_riskRateOffset, H / 2 - bh / 2, bw, bh);
    painter.drawImage(gauge, m_riskRateBg);
    // The label starts 5 pixels right of the gauge's right edge.
    const int x0 = W - m_riskRateOffset + 5;

    if (!IsEmptyPicture(m_riskRateArrow))
        painter.drawImage(gauge.left() - PictureWidth(m_riskRateArrow) / 2 + RiskRateArrowOffset(),
                          gauge.top() - PictureHeight(m_riskRateArrow) + m_riskRateArrowTop, m_riskRateArrow);

    const QString* text = nullptr;
    const TFont* font = nullptr;
    switch (m_riskRate) {
    case 1:
        text = &m_riskRateMin, font = &m_riskRateMinFont;
        break;
    case 2:
        text = &m_riskRateMid, font = &m_riskRateMidFont;
        break;
    case 3:
        text = &m_riskRateHig, font = &m_riskRateHigFont;
        break;
    // Levels other than 1 to 3 get the arrow but no label.
    default:
        return;
    }
    const QFontMetrics metrics(font->Font);
    const int th = metrics.height();
    // Example: H 40 and a 16-pixel font give a top of 20 - 10 = 10.
    const int top = H / 2 - (th + 4) / 2;
    const TRect r{x0, top, x0 + metrics.horizontalAdvance(*text), top + th};
    DrawTextIn(painter, r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *text, *font);
}
