/*
 * Derives a window's session-bus names, returning an empty name for class names that cannot form a
 * bus name element.
 */
#include "HostBusNames.h"

namespace HostBusNames {

namespace {

bool IsIdentifier(const QString& text)
{
    if (text.isEmpty() || text.size() > 200 || text[0].isDigit())
        return false;
    for (const QChar c : text) {
        const bool ascii = c.unicode() < 128;
        // isLetterOrNumber also accepts non-ASCII letters, which a bus name element does not
        // allow, so ASCII is tested separately.
        if (!ascii || !(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

} // namespace

QString ForClass(const QString& className)
{
    if (!IsIdentifier(className))
        return {};
    return QStringLiteral("org.norvik.Window.Class.") + className;
}

QString ForHandle(std::uint32_t handle)
{
    if (handle == 0)
        return {};
    return QStringLiteral("org.norvik.Window.Handle.H") + QString::number(handle);
}

} // namespace HostBusNames
