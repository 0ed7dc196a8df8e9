/*
 * Switches the shown picture by index into the item collection and records the geometry at the
 * moment of locking.
 */
#include "TImageNote.h"

TImageNote::TImageNote(QWidget* parent)
    : TImage(parent)
{
}

void TImageNote::SetImageIndex(int value)
{
    if (value >= 0 && value < m_items.Count()) {
        m_imageIndex = value;
        SetPicture(m_items[value].Picture);
    } else if (value == -1) {
        SetPicture(QImage());
        m_imageIndex = value;
    }
}

void TImageNote::SetLocked(bool value)
{
    m_locked = value;
    // Unlocking keeps the last recorded bounds.
    if (m_locked)
        m_lockedBounds = geometry();
}
