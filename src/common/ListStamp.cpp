/*
 * Reads and rewrites the [Integrity] stamp of a product list. ReadListStamp takes Program, List,
 * Serial and Expires from an already parsed ini list and checks them in that order, stopping at
 * the first bad field with a message. WithListStamp works on the raw bytes instead: it drops every
 * old [Integrity] section line by line and puts the new one first. Both sides use StampTimeText's
 * UTC ISO form for the expiry.
 */
#include "ListStamp.h"

#include "IniFile.h"

#include <QList>
#include <QTimeZone>

namespace {

QString Field(const TCustomIniFile& list, const char* key)
{
    // Values are trimmed, so a key that is missing or holds only blanks reads as empty.
    return list.ReadString(QLatin1String(IntegritySection), QLatin1String(key), QString()).trimmed();
}

// Whether a line opens a section, and which.
bool SectionName(QByteArrayView line, QByteArray& name)
{
    const QByteArray trimmed = line.trimmed().toByteArray();
    if (!trimmed.startsWith('[') || !trimmed.contains(']'))
        return false;
    // The name is what lies between '[' and the first ']', trimmed, so "[ Integrity ] ;x" gives
    // "Integrity".
    name = trimmed.mid(1, trimmed.indexOf(']') - 1).trimmed();
    return true;
}

} // namespace

bool ReadListStamp(const TCustomIniFile& list, TListStamp& stamp, QString& error)
{
    if (!list.SectionExists(QLatin1String(IntegritySection))) {
        error = QStringLiteral("it has no [Integrity] section saying what it is for");
        return false;
    }
    stamp.program = Field(list, "Program");
    stamp.list = Field(list, "List");
    if (stamp.program.isEmpty() || stamp.list.isEmpty()) {
        error = QStringLiteral("its [Integrity] section names no Program or no List");
        return false;
    }
    const QString serial = Field(list, "Serial");
    bool ok = false;
    stamp.serial = serial.toULongLong(&ok, 10);
    // toULongLong accepts a leading '+', which is refused here; an empty or missing Serial fails
    // through ok.
    if (!ok || serial.startsWith(QLatin1Char('+'))) {
        error = QStringLiteral("its [Integrity] Serial \"%1\" is not a decimal number").arg(serial);
        return false;
    }
    const QString expires = Field(list, "Expires");
    stamp.expires = QDateTime::fromString(expires, Qt::ISODate);
    if (!stamp.expires.isValid()) {
        error = QStringLiteral("its [Integrity] Expires \"%1\" is not an ISO 8601 time").arg(expires);
        return false;
    }
    // A time with an offset keeps its moment: 2027-01-31T02:00:00+02:00 is stored as
    // 2027-01-31T00:00:00Z.
    stamp.expires = stamp.expires.toUTC();
    return true;
}

QString StampTimeText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODate);
}

QByteArray WithListStamp(const QByteArray& list, const TListStamp& stamp)
{
    const qsizetype firstEnd = list.indexOf('\n');
    // The firstEnd > 0 test keeps at() from reading before the start; a list with no line end, or
    // with an empty first line, gets "\n".
    const QByteArray eol = firstEnd > 0 && list.at(firstEnd - 1) == '\r' ? QByteArray("\r\n") : QByteArray("\n");
    const QByteArray section = "[" + QByteArray(IntegritySection) + "]" + eol + "Program=" + stamp.program.toUtf8()
        + eol + "List=" + stamp.list.toUtf8() + eol + "Serial=" + QByteArray::number(quint64(stamp.serial)) + eol
        + "Expires=" + StampTimeText(stamp.expires).toUtf8() + eol;
    // Keeps every line outside the old section as it was, line ends included.
    QByteArray rest;
    bool inStamp = false;
    qsizetype at = 0;
    // A UTF-8 byte-order mark stays first.
    QByteArray bom;
    if (list.startsWith("\xEF\xBB\xBF")) {
        bom = list.left(3);
        at = 3;
    }
    while (at < list.size()) {
        qsizetype end = list.indexOf('\n', at);
        end = end < 0 ? list.size() : end + 1;
        const QByteArrayView line(list.constData() + at, end - at);
        QByteArray name;
        if (SectionName(line, name))
            inStamp = name.compare(IntegritySection, Qt::CaseInsensitive) == 0;
        if (!inStamp)
            rest += line;
        at = end;
    }
    return bom + section + rest;
}
