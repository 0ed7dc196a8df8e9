/*
 * Picture setters go through the private SetPicture, which stores the picture and calls update.
 * Most flags, offsets and gauge labels go through the inherited Change. The description text,
 * width and font, the sub-caption offset and the gauge fonts are only stored, so they show on the
 * next repaint that something else triggers. m_iconState is written only by the mouse handlers and
 * is read when painting. The gauge needs both its background and RiskRateImage, and RiskRate with
 * RiskRateMax decides where the arrow goes.
 */
#pragma once
// A push button drawn from pictures: a face chosen by the button's state, a caption, and on
// request a description, a sub-caption with a data text, a small picture, an icon with hover and
// pressed pictures, a check box and a three-level rating gauge.
#include "TSkinButton.h"

class TImageButton : public TSkinButton {
    Q_OBJECT
public:
    // Chosen by the mouse handlers from InIconArea; DrawIcon maps isDown and isHover to UpDownIcon
    // and UpHoverIcon.
    enum TIconState { isNormal = 0, isDown = 1, isHover = 2 };

    explicit TImageButton(QWidget* parent = nullptr);

    TIconState IconState() const { return m_iconState; }

    QString CaptionDesc() const { return m_captionDesc; }
    void SetCaptionDesc(const QString& value) { m_captionDesc = value; }
    int CaptionDescWidth() const { return m_captionDescWidth; }
    // Width of the description's rectangle, measured from the caption's left edge.
    void SetCaptionDescWidth(int value) { m_captionDescWidth = value; }
    const TFont& CaptionDescFont() const { return m_captionDescFont; }
    void SetCaptionDescFont(const TFont& value) { m_captionDescFont = value; }
    bool CaptionDescVisible() const { return m_captionDescVisible; }
    void SetCaptionDescVisible(bool value) { Change(m_captionDescVisible, value); }
    int CaptionDescTopOffset() const { return m_captionDescTopOffset; }
    // Added to the description's top, which starts at half the caption rectangle's height.
    void SetCaptionDescTopOffset(int value) { Change(m_captionDescTopOffset, value); }
    const QImage& CaptionIcon() const { return m_captionIcon; }
    void SetCaptionIcon(const QImage& value) { SetPicture(m_captionIcon, value); }
    bool CaptionIconVisible() const { return m_captionIconVisible; }
    // The caption icon is drawn only while this is on and CaptionIcon is not empty.
    void SetCaptionIconVisible(bool value) { Change(m_captionIconVisible, value); }

    const QImage& UpNormalIcon() const { return m_upNormalIcon; }
    // UpNormalIcon also sizes the icon's hit area and stands in for an empty hover or pressed
    // picture.
    void SetUpNormalIcon(const QImage& value) { SetPicture(m_upNormalIcon, value); }
    const QImage& UpHoverIcon() const { return m_upHoverIcon; }
    void SetUpHoverIcon(const QImage& value) { SetPicture(m_upHoverIcon, value); }
    const QImage& UpDownIcon() const { return m_upDownIcon; }
    void SetUpDownIcon(const QImage& value) { SetPicture(m_upDownIcon, value); }
    // None of the Dn icons is drawn; DnNormalIcon only narrows the caption's rectangle.
    const QImage& DnNormalIcon() const { return m_dnNormalIcon; }
    void SetDnNormalIcon(const QImage& value) { SetPicture(m_dnNormalIcon, value); }
    const QImage& DnHoverIcon() const { return m_dnHoverIcon; }
    void SetDnHoverIcon(const QImage& value) { SetPicture(m_dnHoverIcon, value); }
    const QImage& DnDownIcon() const { return m_dnDownIcon; }
    void SetDnDownIcon(const QImage& value) { SetPicture(m_dnDownIcon, value); }

    int SubCaptionTopOffset() const { return m_subCaptionTopOffset; }
    // Paint only checks whether this is nonzero; if it is, the sub-caption drops the caption's top
    // offset.
    void SetSubCaptionTopOffset(int value) { m_subCaptionTopOffset = value; }

    const QImage& ProImage() const { return m_proImage; }
    // Drawn 50 pixels left of the caption rectangle's right edge and centred vertically.
    void SetProImage(const QImage& value) { SetPicture(m_proImage, value); }
    int ProImageTopOffset() const { return m_proImageTopOffset; }
    void SetProImageTopOffset(int value) { Change(m_proImageTopOffset, value); }

    // Stored as the smaller of the value and RiskRateMax.
    int RiskRate() const { return m_riskRate; }
    void SetRiskRate(int value);
    // A new maximum leaves an existing RiskRate as it is.
    int RiskRateMax() const { return m_riskRateMax; }
    void SetRiskRateMax(int value) { Change(m_riskRateMax, value); }
    bool RiskRateVisible() const { return m_riskRateVisible; }
    void SetRiskRateVisible(bool value) { Change(m_riskRateVisible, value); }
    // The gauge's background; it and RiskRateImage both need a width of at least 1 for any part of
    // the gauge to show.
    const QImage& RiskRateBg() const { return m_riskRateBg; }
    void SetRiskRateBg(const QImage& value) { SetPicture(m_riskRateBg, value); }
    // Never drawn: it enables the gauge and sets the arrow's place for level 2.
    const QImage& RiskRateImage() const { return m_riskRateImage; }
    void SetRiskRateImage(const QImage& value) { SetPicture(m_riskRateImage, value); }
    const QImage& RiskRateArrow() const { return m_riskRateArrow; }
    // Centred on the arrow offset, with its bottom on the gauge's top edge.
    void SetRiskRateArrow(const QImage& value) { SetPicture(m_riskRateArrow, value); }
    int RiskRateOffset() const { return m_riskRateOffset; }
    // Gap between the gauge's right end and the button's right edge; the label starts 5 pixels
    // past the gauge.
    void SetRiskRateOffset(int value) { Change(m_riskRateOffset, value); }
    int RiskRateArrowTop() const { return m_riskRateArrowTop; }
    // Moves the arrow down from its resting place on top of the gauge.
    void SetRiskRateArrowTop(int value) { Change(m_riskRateArrowTop, value); }
    QString RiskRateMin() const { return m_riskRateMin; }
    // Labels for levels 1, 2 and 3; no other level shows a label.
    void SetRiskRateMin(const QString& value) { Change(m_riskRateMin, value); }
    QString RiskRateMid() const { return m_riskRateMid; }
    void SetRiskRateMid(const QString& value) { Change(m_riskRateMid, value); }
    QString RiskRateHig() const { return m_riskRateHig; }
    void SetRiskRateHig(const QString& value) { Change(m_riskRateHig, value); }
    const TFont& RiskRateMinFont() const { return m_riskRateMinFont; }
    // Font setters only store the font; it shows on the next repaint.
    void SetRiskRateMinFont(const TFont& value) { m_riskRateMinFont = value; }
    const TFont& RiskRateMidFont() const { return m_riskRateMidFont; }
    void SetRiskRateMidFont(const TFont& value) { m_riskRateMidFont = value; }
    const TFont& RiskRateHigFont() const { return m_riskRateHigFont; }
    void SetRiskRateHigFont(const TFont& value) { m_riskRateHigFont = value; }

    // The arrow's distance from the gauge's left edge for the present RiskRate.
    int RiskRateArrowOffset() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void MouseUp(Qt::MouseButton button, const QPoint& pos) override;
    void MouseMove(const QPoint& pos) override;

private:
    // Stores the picture and repaints even when the picture is unchanged.
    void SetPicture(QImage& field, const QImage& value)
    {
        field = value;
        update();
    }
    // The icon's hit area: the right end of the button, as wide as UpNormalIcon.
    bool InIconArea(const QPoint& pos) const;
    const QImage& Face() const;
    void DrawIcon(QPainter& painter) const;
    void DrawCaptionIcon(QPainter& painter, int textWidth) const;
    void DrawRiskRate(QPainter& painter) const;

    TIconState m_iconState = isNormal;
    QString m_captionDesc;
    int m_captionDescWidth = 200;
    TFont m_captionDescFont;
    bool m_captionDescVisible = false;
    int m_captionDescTopOffset = 0;
    QImage m_captionIcon;
    bool m_captionIconVisible = false;
    QImage m_upNormalIcon, m_upHoverIcon, m_upDownIcon, m_dnNormalIcon, m_dnHoverIcon, m_dnDownIcon;
    int m_subCaptionTopOffset = 0;
    QImage m_proImage;
    int m_proImageTopOffset = 0;
    // Starts at 0, so the arrow sits at the gauge's left end and no label is drawn.
    int m_riskRate = 0;
    // With the default of 5, levels 4 and 5 have no fixed place: level 4 is placed in proportion
    // and level 5 at the right end.
    int m_riskRateMax = 5;
    bool m_riskRateVisible = false;
    QImage m_riskRateBg, m_riskRateImage, m_riskRateArrow;
    int m_riskRateOffset = 0;
    int m_riskRateArrowTop = 0;
    QString m_riskRateMin = QStringLiteral("Good");
    QString m_riskRateMid = QStringLiteral("Medium");
    QString m_riskRateHig = QStringLiteral("Bad");
    TFont m_riskRateMinFont, m_riskRateMidFont, m_riskRateHigFont;
};
