#include "mirror/listingmemory.h"

#include "model/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace {

// One line per file: size, stamp, time and listing time in milliseconds
// since the epoch, then the path (which may hold tabs, so it comes last).
const QString kHeader = QStringLiteral("skerrypull listing memory 1");

} // namespace

quint64 ListingMemory::keyOf(const QString &remotePath)
{
    // Fixed seed: the keys never leave the process, but must not change
    // within it.
    return quint64(qHash(remotePath, size_t(0x5eed)));
}

void ListingMemory::load(const QString &path, const QString &origin)
{
    m_path = path;
    m_origin = origin;
    m_previous.clear();
    m_learnt.clear();
    if (path.isEmpty())
        return;
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    // This run learns about as much as the last one did: no copies while
    // the lines grow.
    if (opened)
        m_learnt.reserve(qsizetype(std::min<qint64>(file.size() + 4096, 256 * 1024 * 1024)));
    m_learnt += kHeader.toUtf8() + '\n' + origin.toUtf8() + '\n';
    if (!opened)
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
        seen.modifiedMs = fields.at(2).toLongLong(&timeOk);
        seen.listedAtMs = fields.at(3).toLongLong(&listedOk);
        if (sizeOk && stampOk && timeOk && listedOk && seen.stamp != 0)
            m_previous.insert(keyOf(line.section(QLatin1Char('\t'), 4)), seen);
    }
}

const ListingMemory::Seen *ListingMemory::previous(const QString &remotePath) const
{
    const auto found = m_previous.constFind(keyOf(remotePath));
    return found == m_previous.constEnd() ? nullptr : &found.value();
}

QDateTime ListingMemory::knownTime(const QString &remotePath, const RemoteEntry &listed) const
{
    const Seen *seen = previous(remotePath);
    if (!seen || listed.listedStamp == 0 || listed.size < 0)
        return QDateTime();
    const bool sameListing = seen->stamp == listed.listedStamp && seen->size == listed.size;
    const bool safelyOlder = seen->listedAtMs - seen->modifiedMs > kSafetySecs * 1000;
    return sameListing && safelyOlder ? QDateTime::fromMSecsSinceEpoch(seen->modifiedMs, Qt::UTC) : QDateTime();
}

void ListingMemory::remember(const QString &remotePath, const RemoteEntry &entry, const QDateTime &listedAt)
{
    if (m_path.isEmpty() || entry.isDir || entry.listedStamp == 0 || entry.size < 0 || !entry.modified.isValid())
        return;
    // A time reused from the previous run keeps the listing time it was
    // learnt at: it has not been asked again.
    const Seen *seen = previous(remotePath);
    if (seen && knownTime(remotePath, entry) == entry.modified) {
        appendLearnt(remotePath, *seen);
        return;
    }
    appendLearnt(remotePath, Seen{entry.size, entry.listedStamp, entry.modified.toMSecsSinceEpoch(),
                                  listedAt.toMSecsSinceEpoch()});
}

void ListingMemory::appendLearnt(const QString &remotePath, const Seen &seen)
{
    // Made apart and then appended: appending a whole expression would size
    // the buffer to the byte each time instead of letting it grow ahead.
    const QByteArray line = QByteArray::number(seen.size) + '\t' + QByteArray::number(seen.stamp) + '\t'
                            + QByteArray::number(seen.modifiedMs) + '\t' + QByteArray::number(seen.listedAtMs)
                            + '\t' + remotePath.toUtf8() + '\n';
    m_learnt.append(line);
}

bool ListingMemory::save() const
{
    if (m_path.isEmpty())
        return true;
    return writePrivateFileAtomically(m_path, m_learnt);
}
