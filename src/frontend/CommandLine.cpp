/*
 * Turns the program's argument list into a TCommandLine and finds switch-like arguments that end
 * up as product names. ParseCommandLine walks the arguments in order, so a later value overwrites
 * an earlier one, and TakeOption matches an option anywhere in an argument, ignoring case.
 * UnknownSwitches runs ParseCommandLine on one argument at a time to tell a recognised option from
 * a product name, and ReportUnknownSwitches writes each such argument to standard error and the
 * log.
 */
#include "CommandLine.h"

#include "common/Log.h"

#include <cstdio>

namespace {

// True when `argument` carries `option`; `value` is the argument without its first occurrence.
bool TakeOption(const QString& argument, QLatin1String option, QString& value)
{
    // Matched anywhere and ignoring case: "/lang=de" gives "de", while "x/Lang=de" gives "xde".
    const qsizetype at = argument.indexOf(option, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    value = argument.left(at) + argument.mid(at + option.size());
    return true;
}

} // namespace

void ParseCommandLine(const QStringList& arguments, TCommandLine& options)
{
    for (const QString& argument : arguments) {
        QString value;
        // Only a whole argument equal to "/Show" matches, so "/Show=1" falls through to the checks
        // below and becomes a product name.
        if (argument.compare(QLatin1String("/Show"), Qt::CaseInsensitive) == 0) {
            options.FShowUI = true;
        } else if (TakeOption(argument, QLatin1String("/Config="), value)) {
            options.FConfigUrl = value;
            options.FUseConfig = true;
        } else if (TakeOption(argument, QLatin1String("/Lang="), value)) {
            options.FLangName = value;
        } else if (TakeOption(argument, QLatin1String("/Product="), value)) {
            options.FProduct = value;
        } else {
            options.FProducts << argument;
        }
    }
}

QStringList UnknownSwitches(const QStringList& arguments, bool hasOptions)
{
    QStringList unknown;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1Char('/')) && !argument.startsWith(QLatin1Char('-')))
            continue;
        if (hasOptions) {
            TCommandLine options;
            // Parsed alone into a fresh TCommandLine: a recognised option adds no product name, so
            // an empty FProducts means the switch is known.
            ParseCommandLine({argument}, options);
            if (options.FProducts.isEmpty())
                continue;
        } else if (i == arguments.size() - 1 && argument.contains(QLatin1String("FixpointHandle="))) {
            continue;
        }
        unknown << argument;
    }
    return unknown;
}

void ReportUnknownSwitches(const QString& programName, const QStringList& arguments, bool hasOptions)
{
    for (const QString& argument : UnknownSwitches(arguments, hasOptions)) {
        const QString line = QStringLiteral("Unknown option \"%1\": taken as a product name").arg(argument);
        std::fprintf(stderr, "%s: %s\n", qPrintable(programName), qPrintable(line));
        WriteLog(line);
    }
}
