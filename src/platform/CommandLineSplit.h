#pragma once
// Splitting an installer's parameter text into arguments the way a Windows program's C start-up
// code splits its command line, so parameters written for those installers reach our argv
// unchanged and never pass through a shell.
#include <QString>
#include <QStringList>

// Rules, applied to the text after the program name:
// - blanks (space, tab) separate arguments; runs of them count once; none at either end count;
// - a double quote switches quoting on or off and is not kept; inside quotes blanks are kept;
// - inside quotes, two double quotes in a row give one literal double quote and quoting goes on;
// - 2n backslashes followed by a double quote give n backslashes, and the quote switches quoting;
// - 2n+1 backslashes followed by a double quote give n backslashes and a literal double quote;
// - backslashes not followed by a double quote are kept as they are;
// - a text that ends inside quotes ends its last argument there; "" alone is an empty argument.
QStringList SplitCommandLine(const QString& text);
