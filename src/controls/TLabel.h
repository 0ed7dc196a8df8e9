#pragma once
// The label of our forms: drawn without a background, so the form shows through, unless the
// form turns Transparent off, when it fills itself with Color.
#include <QLabel>

class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString& value) { setText(value); }

    bool Transparent() const { return !autoFillBackground(); }
    void SetTransparent(bool value) { setAutoFillBackground(!value); }
    QColor Color() const;
    void SetColor(const QColor& value);
};
