#pragma once
// Message boxes for a run that has no display to show them on: each text goes to the log
// instead, and a question is answered No, so nothing waits for a person who cannot see it.
#include "platform/MessageBoxes.h"

class TLoggedMessageBoxes final : public IMessageBoxes {
public:
    Answer Show(QWidget* owner, const QString& title, const QString& text, Buttons buttons) override;
};
