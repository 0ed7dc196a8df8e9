#pragma once
// A control that shows one picture, at its own size from the top-left corner or stretched over
// the control.
#include <QImage>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& Picture() const { return m_picture; }
    void SetPicture(const QImage& value);
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool value);

    // The hint is the tool tip; it only shows while ShowHint is on.
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& value) { setToolTip(value); }
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool value) { m_showHint = value; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QImage m_picture;
    bool m_stretch = false;
    bool m_showHint = false;
};
