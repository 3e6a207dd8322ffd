#pragma once

#include "ftp/remoteentry.h"

#include <QList>

#include <cstdlib>

// What every parsed entry must satisfy, whatever the server sent. A
// violation aborts, which the fuzzer reports as a finding.
inline void checkEntries(const QList<RemoteEntry> &entries)
{
    for (const RemoteEntry &entry : entries) {
        const bool usableName = !entry.name.isEmpty() && entry.name != QLatin1String(".")
                                && entry.name != QLatin1String("..") && !entry.name.contains(QLatin1Char('/'))
                                && !entry.name.contains(QChar(0));
        const bool oneKind = !(entry.isDir && entry.isLink);
        const bool utcOrUnknown = !entry.modified.isValid() || entry.modified.timeSpec() == Qt::UTC;
        if (!usableName || !oneKind || !utcOrUnknown)
            std::abort();
    }
}
