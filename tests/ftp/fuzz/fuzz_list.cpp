#include "entrychecks.h"
#include "ftp/listingparser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray listing(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<RemoteEntry> entries = parseListListing(listing);
    checkEntries(entries);
    for (const RemoteEntry &entry : entries) {
        // LIST carries no usable time.
        if (entry.modified.isValid())
            std::abort();
        // Columns are padded with spaces, so a name's outer ones are taken
        // for padding; only a link's name, cut before " -> ", may end in one.
        if (!entry.isLink && entry.name != entry.name.trimmed())
            std::abort();
    }
    return 0;
}
