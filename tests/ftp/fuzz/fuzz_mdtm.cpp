#include "ftp/listingparser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QDateTime parsed = parseMdtmTime(text);
    if (!parsed.isValid())
        return 0;
    // A valid result is a UTC time whose digits are exactly the first 14
    // characters of the text.
    if (parsed.timeSpec() != Qt::UTC || parsed.toString(QStringLiteral("yyyyMMddHHmmss")) != text.left(14))
        std::abort();
    return 0;
}
