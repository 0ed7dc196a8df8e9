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
