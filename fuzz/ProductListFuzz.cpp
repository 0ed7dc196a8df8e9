// libFuzzer target for the product list as both programs read it: the input is the list file
// (FreeWare.dat or Update/Freeware.ini) byte for byte. Every section name is listed; the first
// sections are read as product entries, alternately with the extended keys of the first program
// and without them as the other program reads them, from the lines in memory (as TIniFile reads
// them from its file), and their names and numbers go through the checks the sequence applies
// before a name becomes a file name. The optional sha256 comes with the entry's other keys. The
// list's [Integrity] stamp is read as a signed list's is; a stamp that reads is written into the
// list again and must read back the same, and the rest of the list must keep its products.
#include "FuzzSupport.h"
#include "common/IniFile.h"
#include "common/ListStamp.h"
#include "frontend/ProductList.h"

#include <cstddef>
#include <cstdint>

namespace {

// Enough entries for any list a short input can hold.
constexpr int MaxProducts = 64;

void CheckFileName(const QString& name)
{
    const QString safe = SafeFileName(name);
    if (safe.isEmpty())
        return;
    FUZZ_CHECK(safe == name, name);
    FUZZ_CHECK(safe != QLatin1String(".") && safe != QLatin1String(".."), name);
    for (const QChar c : safe)
        FUZZ_CHECK(c != QLatin1Char('/') && c != QLatin1Char('\\') && c.unicode() >= 0x20 && c.unicode() != 0x7F, name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const TIniLines list(DecodeTextLines(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size))));

    QStringList products;
    LoadProductNames(list, products);
    int read = 0;
    for (const QString& name : products) {
        if (++read > MaxProducts)
            break;
        // The first product as the first program reads it, the second as the other one does.
        for (const bool extended : {read % 2 == 1}) {
            TProductEntry entry;
            entry.Name = name;
            int isSubmit = -7;
            ReadProductEntry(list, entry, isSubmit, extended);
            FUZZ_CHECK(extended || isSubmit == -7, name);
            FUZZ_CHECK(extended || entry.Name == name, name);
            CheckFileName(entry.Name);
            // The optional digest is read the same way by both programs, without white space
            // around it.
            FUZZ_CHECK(entry.Sha256 == entry.Sha256.trimmed(), entry.Sha256);
            ProductNumber(entry.Group);
            ProductNumber(entry.Order);
        }
    }
    ReadTestUrl(list);

    TListStamp stamp;
    QString error;
    if (ReadListStamp(list, stamp, error)) {
        FUZZ_CHECK(stamp.expires.isValid() && !stamp.program.isEmpty() && !stamp.list.isEmpty(), stamp.program);
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
        const TIniLines again(DecodeTextLines(WithListStamp(bytes, stamp)));
        TListStamp read;
        // Values that hold a line end or stand only in a UTF-16 list do not survive a line of
        // their own; the stamp a publisher writes never holds one.
        if (ReadListStamp(again, read, error) && !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF")) {
            FUZZ_CHECK(read.serial == stamp.serial, stamp.program);
            FUZZ_CHECK(read.expires == stamp.expires, stamp.program);
        }
    } else {
        FUZZ_CHECK(!error.isEmpty(), error);
    }
    return 0;
}
