#include "entrychecks.h"
#include "ftp/listingparser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray listing(reinterpret_cast<const char *>(data), qsizetype(size));
    checkEntries(parseMlsdListing(listing));
    return 0;
}
