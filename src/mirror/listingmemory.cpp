#include "mirror/listingmemory.h"

#include "model/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// One line per file: size, stamp, time and listing time in milliseconds
// since the epoch, then the path (which may hold tabs, so it comes last).
const QString kHeader = QStringLiteral("skerrypull listing memory 1");

} // namespace

void ListingMemory::load(const QString &path, const QString &origin)
{
    m_path = path;
    m_origin = origin;
    m_previous.clear();
    m_learnt.clear();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    if (in.readLine() != kHeader || in.readLine() != origin)
        return;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 5)
            continue;
        bool sizeOk = false;
        bool stampOk = false;
        bool timeOk = false;
        bool listedOk = false;
        Seen seen;
        seen.size = fields.at(0).toLongLong(&sizeOk);
        seen.stamp = fields.at(1).toUInt(&stampOk);
        seen.modified = QDateTime::fromMSecsSinceEpoch(fields.at(2).toLongLong(&timeOk), Qt::UTC);
        seen.listedAt = QDateTime::fromMSecsSinceEpoch(fields.at(3).toLongLong(&listedOk), Qt::UTC);
        if (sizeOk && stampOk && timeOk && listedOk && seen.stamp != 0)
            m_previous.insert(line.section(QLatin1Char('\t'), 4), seen);
    }
}

QDateTime ListingMemory::knownTime(const QString &remotePath, const RemoteEntry &listed) const
{
    const auto found = m_previous.constFind(remotePath);
    if (found == m_previous.constEnd() || listed.listedStamp == 0 || listed.size < 0)
        return QDateTime();
    const Seen &seen = found.value();
    const bool sameListing = seen.stamp == listed.listedStamp && seen.size == listed.size;
    const bool safelyOlder = seen.modified.isValid() && seen.modified.secsTo(seen.listedAt) > kSafetySecs;
    return sameListing && safelyOlder ? seen.modified : QDateTime();
}

void ListingMemory::remember(const QString &remotePath, const RemoteEntry &entry, const QDateTime &listedAt)
{
    if (m_path.isEmpty() || entry.isDir || entry.listedStamp == 0 || entry.size < 0 || !entry.modified.isValid())
        return;
    // A time reused from the previous run keeps the listing time it was
    // learnt at: it has not been asked again.
    const auto previous = m_previous.constFind(remotePath);
    if (previous != m_previous.constEnd() && knownTime(remotePath, entry) == entry.modified) {
        m_learnt.insert(remotePath, previous.value());
        return;
    }
    m_learnt.insert(remotePath, Seen{entry.size, entry.listedStamp, entry.modified.toUTC(), listedAt.toUTC()});
}

bool ListingMemory::save() const
{
    if (m_path.isEmpty())
        return true;
    QByteArray contents;
    QTextStream out(&contents);
    out << kHeader << '\n' << m_origin << '\n';
    for (auto it = m_learnt.cbegin(); it != m_learnt.cend(); ++it) {
        const Seen &seen = it.value();
        out << seen.size << '\t' << seen.stamp << '\t' << seen.modified.toMSecsSinceEpoch() << '\t'
            << seen.listedAt.toMSecsSinceEpoch() << '\t' << it.key() << '\n';
    }
    out.flush();
    return writePrivateFileAtomically(m_path, contents);
}
