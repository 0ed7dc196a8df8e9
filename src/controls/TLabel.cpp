/*
 * Color lives in the palette under the label's background role, so it only shows once Transparent
 * is off.
 */
#include "TLabel.h"

TLabel::TLabel(QWidget* parent)
    : QLabel(parent)
{
    SetTransparent(true);
}

QColor TLabel::Color() const
{
    return palette().color(backgroundRole());
}

void TLabel::SetColor(const QColor& value)
{
    QPalette p = palette();
    p.setColor(backgroundRole(), value);
    setPalette(p);
}
