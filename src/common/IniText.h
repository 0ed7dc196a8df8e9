#pragma once
// Small text helpers shared by the ini readers.
#include <QString>

// Removes leading and trailing blanks and control characters (everything up to U+0020).
QString TrimBlanks(const QString& text);
