#include "CommandLine.h"

namespace {

// True when `argument` carries `option`; `value` is the argument without its first occurrence.
bool TakeOption(const QString& argument, QLatin1String option, QString& value)
{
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
