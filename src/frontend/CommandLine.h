#pragma once
#include <QString>
#include <QStringList>

// What the host put on NorvikDownloader's command line.
struct TCommandLine {
    bool FShowUI = false;
    bool FUseConfig = false;
    QString FConfigUrl;
    QString FLangName;
    QString FProduct = QStringLiteral("norvik");
    QStringList FProducts;
};

// Applies every argument in order: "/Show" (the whole argument), then "/Config=", "/Lang=" and
// "/Product=" found anywhere in an argument (ignoring case; the value is the argument with its
// first occurrence removed); anything else is a product name. A later option overrides an earlier.
void ParseCommandLine(const QStringList& arguments, TCommandLine& options);

// The arguments that look like switches ("/" or "-" first) but are none the program knows: with
// `hasOptions` (NorvikDownloader) those the table above does not take, otherwise (FixpointDownloader)
// all but a last "FixpointHandle=" one. They are product names all the same.
QStringList UnknownSwitches(const QStringList& arguments, bool hasOptions);

// Says of each unknown switch, on standard error and in the log, that it is taken as a product name.
void ReportUnknownSwitches(const QString& programName, const QStringList& arguments, bool hasOptions);
