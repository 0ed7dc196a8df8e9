/*
 * Turns a list of name=value lines into one form body and that body into bytes. EncodeParamValue
 * percent-encodes selected characters of each value. EncodeFormLines applies it after the first
 * "=" of each line, and FormLinesToBody joins, trims and "&"-joins the lines. The two byte
 * converters differ: one keeps each code unit's low byte, the other writes "?" for anything beyond
 * ASCII.
 */
#include "report/FormEncoding.h"

namespace {

bool MustEncode(char16_t c)
{
    switch (c) {
    case u'*': case u'#': case u'%': case u'<': case u'>': case u' ': case u'[': case u']':
        return true;
    default:
        // Characters from U+0021 to U+20AC pass through, so "é" (U+00E9) stays literal. Every
        // surrogate unit (U+D800..U+DFFF) lies above U+20AC and so reaches the surrogate handling
        // below.
        return c < 0x21 || c > 0x20AC;
    }
}

void AppendPercentBytes(QString& out, const QByteArray& utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    // Each UTF-8 byte becomes three characters; a space (byte 0x20) gives "%20".
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        out += QLatin1Char('%');
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 0x0F]);
    }
}

// Not through QString::fromUcs4, which takes U+FEFF as a byte-order mark and drops it.
QByteArray Utf8Of(char32_t codePoint)
{
    return QStringView(QChar::fromUcs4(codePoint)).toUtf8();
}

} // namespace

QString EncodeParamValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = value.at(i).unicode();
        if (!MustEncode(c)) {
            out += QChar(c);
            continue;
        }
        char32_t codePoint = c;
        // A high surrogate is combined with the next unit, and both are consumed. For example,
        // D83D followed by DE00 becomes U+1F600, which is written as four "%XX" groups.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(value.at(i + 1).unicode()))
                throw EFormEncodingError("No mapping for the Unicode character: unpaired high surrogate");
            codePoint = QChar::surrogateToUcs4(c, value.at(i + 1).unicode());
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            throw EFormEncodingError("No mapping for the Unicode character: unpaired low surrogate");
        }
        AppendPercentBytes(out, Utf8Of(codePoint));
    }
    return out;
}

void EncodeFormLines(QStringList* lines)
{
    if (!lines)
        throw EFormAssertion("EncodeFormLines: no list");
    for (QString& line : *lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Only the first "=" splits the line, so "a=b=c" keeps "a=" and encodes "b=c". The inner
        // "=" is copied unchanged.
        line = line.left(eq + 1) + EncodeParamValue(line.mid(eq + 1));
    }
}

QString FormLinesToBody(QStringList* lines)
{
    if (!lines)
        return QString();
    EncodeFormLines(lines);
    QString text;
    for (const QString& line : *lines)
        text += line + QStringLiteral("\r\n");

    // Trimming removes every code unit up to U+0020 from both ends, including the CR LF appended
    // after the last line.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    QString body = text.mid(begin, end - begin);
    // With the lines "a=1" and "b=2" the joined text is "a=1\r\nb=2" and the body becomes
    // "a=1&b=2". A single line keeps any CR LF of its own.
    if (lines->size() >= 2)
        body.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
    return body;
}

void WriteString8Bit(QByteArray& stream, const QString& text)
{
    // A character above U+00FF loses its high byte, so U+0141 is written as 0x41.
    stream.reserve(stream.size() + text.size());
    for (QChar c : text)
        stream.append(static_cast<char>(c.unicode() & 0xFF));
}

QByteArray ToAscii7(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(c.unicode() > 0x7F ? '?' : static_cast<char>(c.unicode()));
    return out;
}
