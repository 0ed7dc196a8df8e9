#pragma once
// Message boxes behind an interface so tests can answer them.
#include <QString>

class QWidget;

class IMessageBoxes {
public:
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };
    virtual ~IMessageBoxes() = default;
    virtual Answer Show(QWidget* owner, const QString& title, const QString& text, Buttons buttons) = 0;
};

// Real QMessageBox dialogs.
IMessageBoxes& SystemMessageBoxes();
