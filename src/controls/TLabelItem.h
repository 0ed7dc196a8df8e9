#pragma once
// One text of a label note; Name lets a form pick it by meaning instead of by index.
#include <QString>

struct TLabelItem {
    explicit TLabelItem(int index)
        : Text(QStringLiteral("Text_") + QString::number(index))
    {
    }
    // Only the text travels from one item to another.
    void Assign(const TLabelItem& source) { Text = source.Text; }

    QString Text;
    QString Name;
};
