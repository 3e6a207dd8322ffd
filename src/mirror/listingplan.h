#pragma once

#include "remote/remoteentry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// A folder's entries as one connection listed them, with the moment (our
// clock) just before it asked: times remembered from the listing are judged
// against that moment.
struct FolderListing
{
    QList<RemoteEntry> entries;
    QDateTime listedAt;
};

// The folders of a tree that are known and not yet reached by the walk, in
// the walk's order, and the listings other connections make of them ahead of
// it. The walk goes depth first, so a folder's place is the list of its
// ancestors' positions among their siblings: comparing these lists word by
// word gives the walk's order, and the subfolders of a folder listed ahead
// fall in at once before its later siblings. Listings are asked for nearest
// first, and only while few enough are under way or held unclaimed that
// memory stays flat however wide the tree. Not thread-safe: its owner guards
// it.
class ListingPlan
{
public:
    // A new walk from root; folders deeper than maxDepth below it are never
    // planned.
    void start(const QString &root, int maxDepth);
    // The most listings under way or held at once, and the most entries held
    // (a listing is always allowed when nothing is held).
    void setBounds(int listings, int entries);

    // The subfolders of a listed folder, in the walk's order. Ignored when the
    // folder is no longer in the plan (the walk left it) or at the depth limit.
    // True when some were new.
    bool plan(const QString &parent, const QStringList &children);
    // The nearest folder to list ahead, now marked as under way; false when
    // none is planned or the bounds are reached.
    bool takeRequest(QString &folder);
    bool hasRequest() const;
    // A connection's listing of a folder taken with takeRequest.
    void deliver(const QString &folder, bool ok, FolderListing listing);

    enum class Claim { ListItYourself, Listed, UnderWay };
    // The walk reaches folder: Listed moves the listing into `listing`; a
    // folder planned and not yet taken is withdrawn (ListItYourself, as for a
    // failed or unknown one); UnderWay: ask again once it is delivered.
    Claim claim(const QString &folder, FolderListing &listing);
    // The walk is done with folder: it and whatever is still planned below it
    // are forgotten; a listing under way for them is dropped when it comes.
    void leave(const QString &folder);
    // No more listings are wanted: the walk has ended.
    void clear();

private:
    enum class State { Planned, UnderWay, Listed, Failed };
    using Place = std::vector<int>;
    struct Folder
    {
        QString path;
        State state = State::Planned;
        FolderListing listing;
    };

    bool withinBounds() const;
    void forget(std::map<Place, Folder>::iterator folder);

    std::map<Place, Folder> m_folders; // planned, under way or listed, in walk order
    QHash<QString, Place> m_places;    // of those, and of the folders the walk is in
    int m_maxDepth = 0;
    int m_listingsMost = 1;
    int m_entriesMost = 0;
    int m_planned = 0;     // planned and not yet taken: asked on every take, so counted, not searched
    int m_busy = 0;        // under way, listed or failed, not yet claimed
    qint64 m_heldEntries = 0;
};
