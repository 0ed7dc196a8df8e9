/*
 * Shows the requested prompt as a modal QMessageBox and maps its result to an Answer;
 * SystemMessageBoxes returns one shared instance.
 */
#include "MessageBoxes.h"

#include <QMessageBox>

namespace {

class QtMessageBoxes final : public IMessageBoxes {
public:
    Answer Show(QWidget* owner, const QString& title, const QString& text, Buttons buttons) override
    {
        if (buttons == Buttons::Ok) {
            QMessageBox::information(owner, title, text, QMessageBox::Ok);
            return Answer::Ok;
        }
        // Any result other than Yes is reported as No.
        const auto answer = QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No);
        return answer == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
};

} // namespace

IMessageBoxes& SystemMessageBoxes()
{
    static QtMessageBoxes boxes;
    return boxes;
}
