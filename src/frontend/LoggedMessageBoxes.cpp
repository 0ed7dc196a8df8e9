/*
 * Logs each message instead of showing it; an Ok-only box answers Ok, any other buttons answer No.
 */
#include "LoggedMessageBoxes.h"

#include "common/Log.h"

IMessageBoxes::Answer TLoggedMessageBoxes::Show(QWidget*, const QString& title, const QString& text, Buttons buttons)
{
    WriteLog(QStringLiteral("Message not shown (no display): ") + title + QStringLiteral(": ") + text);
    return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
}
