#pragma once
// Qt keeps per-user runtime files (sockets, locks) in XDG_RUNTIME_DIR and complains on every start
// when a session without a login manager (a service, su, a container) has none.
#include <QByteArray>

// When XDG_RUNTIME_DIR is unset or empty, makes a private folder for this user below `tempRoot`
// ("norvik-runtime-<uid>", mode 0700, owned by the user; an existing one is used only when it is
// a real folder of this user that nobody else may enter) and sets XDG_RUNTIME_DIR to it. Answers
// the folder in effect, or an empty text when none could be made (the variable stays unset).
// Must run before the application object is created.
QByteArray EnsureRuntimeDir(const QByteArray& tempRoot = QByteArray());
