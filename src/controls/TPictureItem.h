#pragma once
// One picture of an image note, with a name for the form's designer.
#include <QImage>
#include <QString>

struct TPictureItem {
    explicit TPictureItem(int index)
        : Name(QStringLiteral("Picture_") + QString::number(index))
    {
    }
    // Only the picture travels from one item to another.
    void Assign(const TPictureItem& source) { Picture = source.Picture; }

    QString Name;
    QImage Picture;
};
