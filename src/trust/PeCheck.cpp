#include "trust/PeCheck.h"

#include "platform/Trace.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QtEndian>

namespace {

constexpr qint64 MinImageSize = 4096;
constexpr qint64 DosHeaderSize = 64;
constexpr qint64 HeaderOffsetField = 60;
// The PE signature, the file header and the 32-bit optional header.
constexpr qint64 NtHeadersSize = 248;
constexpr qint64 CharacteristicsField = 22;
constexpr quint16 DllFlag = 0x2000;

bool ReadExactly(QFile& file, char* buffer, qint64 length)
{
    return file.read(buffer, length) == length;
}

} // namespace

int CheckValidPE(const QString& FileName)
{
    if (!QFile::exists(FileName))
        return 0;

    QFile file;
    int result = 0;
    // The early exits below leave no trace; reaching the flags or failing a read does. Something
    // that exists but is no regular file (a folder, a pipe, a device) cannot be opened as one.
    if (OpenRegularFile(file, FileName)) {
        if (file.size() < MinImageSize)
            return 0;
        char dos[DosHeaderSize];
        if (ReadExactly(file, dos, DosHeaderSize)) {
            if (dos[0] != 'M' || dos[1] != 'Z')
                return 0;
            const quint32 ntOffset = qFromLittleEndian<quint32>(dos + HeaderOffsetField);
            char nt[NtHeadersSize];
            if (file.seek(ntOffset) && ReadExactly(file, nt, NtHeadersSize)) {
                if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0)
                    return 0;
                const quint16 characteristics = qFromLittleEndian<quint16>(nt + CharacteristicsField);
                result = (characteristics & DllFlag) ? 2 : 1;
            }
        }
    }
    Trace(QStringLiteral("CheckValidPE: ") + QString::number(result));
    return result;
}
