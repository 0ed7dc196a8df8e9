// libFuzzer target for the product list as both programs read it: the input is the list file
// (FreeWare.dat or Update/Freeware.ini) byte for byte. Every section name is listed; the first
// section is read as a product entry with the extended keys of the first program, the second
// without them (each entry reads the file again for every key, so more would make an execution
// dear), and their names and numbers go through the checks the sequence applies before a name
// becomes a file name.
#include "FuzzSupport.h"
#include "frontend/ProductList.h"

#include <cstddef>
#include <cstdint>

namespace {

// Each entry reads the file several times; a bound keeps one input's reads few.
constexpr int MaxProducts = 2;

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
    static const QString path = fuzz::WorkFolder() + QStringLiteral("/FreeWare.dat");
    fuzz::WriteFile(path, reinterpret_cast<const char*>(data), size);

    QStringList products;
    LoadProductNames(path, products);
    int read = 0;
    for (const QString& name : products) {
        if (++read > MaxProducts)
            break;
        // The first product as the first program reads it, the second as the other one does.
        for (const bool extended : {read == 1}) {
            TProductEntry entry;
            entry.Name = name;
            int isSubmit = -7;
            ReadProductEntry(path, entry, isSubmit, extended);
            FUZZ_CHECK(extended || isSubmit == -7, name);
            FUZZ_CHECK(extended || entry.Name == name, name);
            CheckFileName(entry.Name);
            ProductNumber(entry.Group);
            ProductNumber(entry.Order);
        }
    }
    ReadTestUrl(path);
    return 0;
}
