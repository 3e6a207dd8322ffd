#pragma once

#include "remote/remoteentry.h"

#include <QList>

#include <cstdlib>

// What every parsed entry must satisfy, whatever the server sent. A
// violation aborts, which the fuzzer reports as a finding. Names that are
// unsafe as paths may come through; the mirror refuses them (isSafeRemoteName).
// A name may begin or end with spaces, but one of nothing else is refused.
inline void checkEntries(const QList<RemoteEntry> &entries)
{
    for (const RemoteEntry &entry : entries) {
        const bool usableName =
            !entry.name.isEmpty() && entry.name != QLatin1String(".") && entry.name != QLatin1String("..");
        // Whatever comes through is either refused or a plain name.
        const bool refusedOrPlain = !isSafeRemoteName(entry.name)
                                    || (!entry.name.contains(QLatin1Char('/'))
                                        && !entry.name.contains(QChar(0)) && !entry.name.trimmed().isEmpty());
        const bool oneKind = !(entry.isDir && entry.isLink);
        // A size is a byte count or unknown (-1), never a made-up negative.
        const bool sizeOrUnknown = entry.size >= -1;
        const bool utcOrUnknown = !entry.modified.isValid() || entry.modified.timeSpec() == Qt::UTC;
        if (!usableName || !refusedOrPlain || !oneKind || !sizeOrUnknown || !utcOrUnknown)
            std::abort();
    }
}
