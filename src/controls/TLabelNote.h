#pragma once
// A label that keeps several texts and shows the one picked by TextIndex or by the item's Name.
#include "TCollection.h"
#include "TLabelItem.h"

#include <QLabel>

class TLabelNote : public QLabel {
    Q_OBJECT
public:
    explicit TLabelNote(QWidget* parent = nullptr);

    TCollection<TLabelItem>& Items() { return m_items; }
    const TCollection<TLabelItem>& Items() const { return m_items; }

    // 0 to Count - 1 shows that item's text; any other value (-1 too) changes nothing.
    int TextIndex() const { return m_textIndex; }
    void SetTextIndex(int value);

    // The Name of the shown item, empty while none is. Setting it picks the first item of that
    // exact Name; an unknown name changes nothing.
    QString NameIndex() const;
    void SetNameIndex(const QString& value);

    // The label's text.
    QString Caption() const { return text(); }
    void SetCaption(const QString& value) { setText(value); }

private:
    int m_textIndex = -1;
    TCollection<TLabelItem> m_items;
};
