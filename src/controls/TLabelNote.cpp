/*
 * Both index and name selection end in SetTextIndex, which range-checks and copies the chosen
 * item's text into the label.
 */
#include "TLabelNote.h"

TLabelNote::TLabelNote(QWidget* parent)
    : QLabel(parent)
{
}

void TLabelNote::SetTextIndex(int value)
{
    if (value < 0 || value >= m_items.Count())
        return;
    m_textIndex = value;
    // Copied now: editing the item's Text later changes nothing shown until the index is set
    // again.
    setText(m_items[value].Text);
}

QString TLabelNote::NameIndex() const
{
    if (m_textIndex < 0 || m_textIndex >= m_items.Count())
        return {};
    return m_items[m_textIndex].Name;
}

void TLabelNote::SetNameIndex(const QString& value)
{
    for (int i = 0; i < m_items.Count(); ++i) {
        if (m_items[i].Name == value) {
            SetTextIndex(i);
            return;
        }
    }
}
