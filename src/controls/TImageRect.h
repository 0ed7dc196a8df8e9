#pragma once
// A rectangle skinned by an ordered list of pictures over its background colour; later items
// are drawn over earlier ones. Other controls may sit on it.
#include "TCollection.h"
#include "TImageItem.h"

#include <QWidget>

class TImageRect : public QWidget {
    Q_OBJECT
public:
    explicit TImageRect(QWidget* parent = nullptr);

    TCollection<TImageItem>& Items() { return m_items; }
    const TCollection<TImageItem>& Items() const { return m_items; }
    // A new item named after its index, covering the control as it is now.
    TImageItem& AddItem() { return m_items.Add(width(), height()); }

    // The background; the window colour by default.
    QColor Color() const { return m_color; }
    void SetColor(const QColor& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TCollection<TImageItem> m_items;
    QColor m_color;
};
