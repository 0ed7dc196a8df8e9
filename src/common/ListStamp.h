#pragma once
// What a signed product list says about itself, in its [Integrity] section, inside the signed
// bytes: which program and which list it is for, its serial number (a publisher raises it with
// every new list) and the moment it stops holding.
//
//   [Integrity]
//   Program=NorvikDownloader
//   List=FreeWare.dat
//   Serial=42
//   Expires=2027-01-31T00:00:00Z
//
// A machine refuses a list for another program or list name, a serial below the highest it has
// accepted for that list, and a list past its expiry. Lists read without a key need none of it.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

class TCustomIniFile;

constexpr const char* IntegritySection = "Integrity";

struct TListStamp {
    QString program;
    QString list;
    std::uint64_t serial = 0;
    QDateTime expires; // UTC
};

// The stamp of a list read from its lines; false with `error` set when a field is missing or
// malformed.
bool ReadListStamp(const TCustomIniFile& list, TListStamp& stamp, QString& error);

// The list's bytes with its [Integrity] section replaced by `stamp` (put first when it had none).
// The other lines stay byte for byte; the section's lines end as the list's first line does.
QByteArray WithListStamp(const QByteArray& list, const TListStamp& stamp);

// Expiry times are written and read as ISO 8601 in UTC ("2027-01-31T00:00:00Z").
QString StampTimeText(const QDateTime& time);
