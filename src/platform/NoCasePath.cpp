/*
 * Resolves a path one component at a time against the file system, matching each name without
 * regard to case.
 */
#include "NoCasePath.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The entry of `dir` named `name` ignoring case; an exact match is preferred, otherwise the first
// match in name order so the answer does not depend on the directory's internal order.
QString FindEntry(const QString& dir, const QString& name)
{
    // An exact name is returned without listing the directory.
    if (QFileInfo::exists(dir + QLatin1Char('/') + name))
        return name;
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot,
                                                    QDir::Name);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return {};
}

} // namespace

QString ResolveNoCase(const QString& path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;

    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = absolute ? QStringLiteral("/") : QStringLiteral(".");
    QString result = absolute ? QStringLiteral("/") : QString();

    // Walks from / or . and rebuilds the path from the names found. For /Data/Foo.TXT stored on
    // disk as /data/foo.txt, current and result go from / to /data to /data/foo.txt.
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // The names "." and ".." are kept literally rather than looked up.
        QString found = (part == QLatin1String(".") || part == QLatin1String(".."))
            ? part
            : FindEntry(current, part);
        // A component that matches nothing returns the original path untouched, not a partial
        // result.
        if (found.isEmpty())
            return path;
        const QString sep = (current.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"));
        current += sep + found;
        if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        result += found;
    }
    // A trailing slash in the input is kept in the result.
    if (path.endsWith(QLatin1Char('/')) && !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result;
}
