#include "entrychecks.h"
#include "ftp/listingparser.h"

#include <cstddef>
#include <cstdint>

namespace {

// RFC 3659: a name is everything after the first space of its line up to the
// line end, so the listing holds it just so: a line start, facts without a
// space, one space, the name, then CR LF, LF or the end of the data.
bool isWholeLineRest(const QString &listing, const QString &name)
{
    if (name.contains(QLatin1Char('\n')))
        return false;
    const QString spaced = QLatin1Char(' ') + name;
    const QStringView text(listing);
    for (qsizetype at = listing.indexOf(spaced); at >= 0; at = listing.indexOf(spaced, at + 1)) {
        const QStringView after = text.mid(at + spaced.size());
        const bool endsLine = after.isEmpty() || after.startsWith(u'\n') || after.startsWith(u"\r\n");
        const qsizetype lineStart = listing.lastIndexOf(QLatin1Char('\n'), at) + 1;
        const bool firstSpace = !text.mid(lineStart, at - lineStart).contains(u' ');
        if (endsLine && firstSpace)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray listing(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<RemoteEntry> entries = parseMlsdListing(listing);
    checkEntries(entries);
    const QString text = QString::fromUtf8(listing);
    for (const RemoteEntry &entry : entries) {
        if (!isWholeLineRest(text, entry.name))
            std::abort();
    }
    return 0;
}
