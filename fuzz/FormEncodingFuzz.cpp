// libFuzzer target for the form encoding of the report posts. The first input byte picks how
// the rest becomes values: even, as UTF-16 LE code units (so unpaired surrogates occur), with
// U+FFFF between values; odd, as UTF-8 with the byte 0xFF between values.
//
// What the encoder promises (FormEncoding.h): it percent-encodes a set of characters as their
// UTF-8 bytes and copies every other character unchanged, "&" and "=" included, since the
// caller hands it a whole query. So:
//  - percent-decoding an encoded value gives the value back, and no character of the encoded
//    set is left unencoded;
//  - a form of name=value lines, each value without "&" and "+" (which the encoder copies and
//    an application/x-www-form-urlencoded reader gives a meaning to), decodes back into the
//    same names and values with a standard form reader ("&" between pairs, the first "=" in a
//    pair, "+" as a space, %XX as UTF-8 bytes);
//  - an unpaired surrogate is refused with EFormEncodingError and nothing else.
#include "FuzzSupport.h"
#include "report/FormEncoding.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

namespace {

constexpr int MaxValues = 8;

bool HasUnpairedSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode()))
                ++i;
            else
                return true;
        } else if (QChar::isLowSurrogate(c)) {
            return true;
        }
    }
    return false;
}

bool Encoded(char16_t c)
{
    switch (c) {
    case u'*': case u'#': case u'%': case u'<': case u'>': case u' ': case u'[': case u']':
        return true;
    default:
        return c < 0x21 || c > 0x20AC;
    }
}

// %XX to its byte, then the bytes as UTF-8; a leading U+FEFF is a character of the value, not a
// byte-order mark to drop (QString::fromUtf8 would drop it).
QString PercentDecode(const QString& text)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(QByteArray::fromPercentEncoding(text.toUtf8()));
}

// application/x-www-form-urlencoded, as a standard reader takes it.
QList<std::pair<QString, QString>> DecodeForm(const QString& body)
{
    QList<std::pair<QString, QString>> pairs;
    for (const QString& pair : body.split(QLatin1Char('&'))) {
        QString text = pair;
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq < 0)
            pairs.append({PercentDecode(text), QString()});
        else
            pairs.append({PercentDecode(text.left(eq)), PercentDecode(text.mid(eq + 1))});
    }
    return pairs;
}

QStringList Values(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return {};
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    QStringList values;
    if (data[0] & 1) {
        for (const QByteArray& part : QByteArray(rest, n).split('\xFF'))
            values << QString::fromUtf8(part);
    } else {
        QString text(n / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < n / 2; ++i)
            text[i] = QChar(char16_t(std::uint8_t(rest[2 * i]) | std::uint8_t(rest[2 * i + 1]) << 8));
        values = text.split(QChar(0xFFFF));
    }
    if (values.size() > MaxValues)
        values.erase(values.begin() + MaxValues, values.end());
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList values = Values(data, size);
    if (values.isEmpty())
        return 0;

    bool refused = false;
    for (const QString& value : values) {
        const bool unpaired = HasUnpairedSurrogate(value);
        refused = refused || unpaired;
        QString encoded;
        try {
            encoded = EncodeParamValue(value);
        } catch (const EFormEncodingError&) {
            FUZZ_CHECK(unpaired, value);
            continue;
        }
        FUZZ_CHECK(!unpaired, value);
        for (qsizetype i = 0; i < encoded.size(); ++i) {
            const QChar c = encoded.at(i);
            if (c == QLatin1Char('%')) {
                FUZZ_CHECK(i + 2 < encoded.size() && isxdigit(encoded.at(i + 1).unicode()) && isxdigit(encoded.at(i + 2).unicode()), encoded);
                continue;
            }
            FUZZ_CHECK(!Encoded(c.unicode()), encoded);
        }
        FUZZ_CHECK(PercentDecode(encoded) == value, encoded + QLatin1Char(' ') + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(value.utf16()), value.size() * 2).toHex()) + QLatin1Char(' ') + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(PercentDecode(encoded).utf16()), PercentDecode(encoded).size() * 2).toHex()));
    }

    // The whole form: names of our own, the values as they came.
    QStringList lines;
    for (qsizetype i = 0; i < values.size(); ++i)
        lines << QStringLiteral("k") + QString::number(i) + QLatin1Char('=') + values[i];
    QString body;
    try {
        body = FormLinesToBody(&lines);
    } catch (const EFormEncodingError&) {
        FUZZ_CHECK(refused, QString());
        return 0;
    }
    FUZZ_CHECK(!refused, body);
    bool plain = true;
    for (const QString& value : values)
        plain = plain && !value.contains(QLatin1Char('&')) && !value.contains(QLatin1Char('+'));
    if (!plain)
        return 0;
    const auto pairs = DecodeForm(body);
    FUZZ_CHECK(pairs.size() == values.size(), body);
    for (qsizetype i = 0; i < values.size(); ++i) {
        FUZZ_CHECK(pairs[i].first == QStringLiteral("k") + QString::number(i), body);
        FUZZ_CHECK(pairs[i].second == values[i], body);
    }
    return 0;
}
