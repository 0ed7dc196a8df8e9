#pragma once
// The form encoding of the report posts. A form is a list of "name=value" lines; only the text
// after the first "=" of a line is encoded.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

// Raised when a value cannot be turned into UTF-8 (an unpaired surrogate code unit).
class EFormEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised for a programming error, such as a missing list.
class EFormAssertion : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Percent-encodes `*`, `#`, `%`, `<`, `>`, space, `[`, `]`, every character below U+0021 and
// every character above U+20AC (as its UTF-8 bytes, "%XX" in upper case). Everything else,
// including "&", "=" and most non-ASCII letters, is copied unchanged.
// Throws EFormEncodingError for an unpaired surrogate.
QString EncodeParamValue(const QString& value);

// Rewrites each line in place as name "=" EncodeParamValue(value); a line without "=" stays as
// it is. Throws EFormAssertion when `lines` is null.
void EncodeFormLines(QStringList* lines);

// Encodes the lines (the caller's list changes), joins them with CR LF after every line, trims
// characters up to and including the space from both ends and, with two or more lines, turns
// every CR LF into "&". A null list gives an empty text.
QString FormLinesToBody(QStringList* lines);

// Appends one byte per UTF-16 code unit: its low 8 bits.
void WriteString8Bit(QByteArray& stream, const QString& text);

// The normal path's 7-bit conversion: code units above U+007F become "?".
QByteArray ToAscii7(const QString& text);
