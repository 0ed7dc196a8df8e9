#pragma once
// An image that keeps several pictures and shows the one ImageIndex picks, so a form changes
// its look with one assignment.
#include "TCollection.h"
#include "TImage.h"
#include "TPictureItem.h"

class TImageNote : public TImage {
    Q_OBJECT
public:
    explicit TImageNote(QWidget* parent = nullptr);

    TCollection<TPictureItem>& Items() { return m_items; }
    const TCollection<TPictureItem>& Items() const { return m_items; }

    // 0 to Count - 1 shows a copy of that item's picture; -1 empties the image; any other value
    // changes nothing. A later change to an item shows only when it is picked again.
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int value);

    // Kept for the form's designer, which moves a locked image back to the bounds it had when
    // it was locked; it has no effect while the program runs.
    bool Locked() const { return m_locked; }
    void SetLocked(bool value);
    QRect LockedBounds() const { return m_lockedBounds; }

private:
    int m_imageIndex = -1;
    TCollection<TPictureItem> m_items;
    bool m_locked = false;
    QRect m_lockedBounds;
};
