/*
 * Keeps the listings ahead of the walk in a map ordered by Place, so map order is walk order.
 * m_places maps a path to its place, both for folders in the map and for folders the walk is
 * inside. A folder moves from plan() through takeRequest() and deliver() to claim(), or leave()
 * drops it with its subtree. The counters m_planned, m_busy and m_heldEntries change with every
 * state change, so the bounds are checked without searching.
 */
#include "mirror/listingplan.h"

#include <algorithm>

namespace {

// A place counts as below itself. For example, {0,2,1} and {0,2} are below {0,2}, but {0,3} is
// not.
bool isBelow(const std::vector<int> &place, const std::vector<int> &ancestor)
{
    return place.size() >= ancestor.size() && std::equal(ancestor.cbegin(), ancestor.cend(), place.cbegin());
}

} // namespace

void ListingPlan::start(const QString &root, int maxDepth)
{
    clear();
    m_maxDepth = maxDepth;
    // The root's place is empty, so its children get {i}, and a place's size is its depth.
    m_places.insert(root, Place());
}

void ListingPlan::setBounds(int listings, int entries)
{
    // With an entry bound of 0, withinBounds() lets only one listing exist at a time.
    m_listingsMost = std::max(1, listings);
    m_entriesMost = std::max(0, entries);
}

bool ListingPlan::plan(const QString &parent, const QStringList &children)
{
    const auto parentPlace = m_places.constFind(parent);
    // A parent already at maxDepth gets no children planned. With maxDepth 2, {} and {i} plan
    // children, but {i,j} does not.
    if (parentPlace == m_places.constEnd() || int(parentPlace->size()) >= m_maxDepth)
        return false;
    const Place base = parentPlace.value();
    bool added = false;
    for (int i = 0; i < children.size(); ++i) {
        const QString &child = children.at(i);
        // A path already known keeps its earlier place and is not planned twice.
        if (m_places.contains(child))
            continue;
        Place place = base;
        place.push_back(i);
        m_places.insert(child, place);
        m_folders.emplace(std::move(place), Folder{child, State::Planned, {}});
        ++m_planned;
        added = true;
    }
    return added;
}

bool ListingPlan::withinBounds() const
{
    if (m_busy == 0)
        return true;
    // The first listing is always allowed, so one huge held folder cannot stall the plan for good.
    return m_busy < m_listingsMost && m_heldEntries < m_entriesMost;
}

bool ListingPlan::hasRequest() const
{
    return m_planned > 0 && withinBounds();
}

bool ListingPlan::takeRequest(QString &folder)
{
    if (!hasRequest())
        return false;
    // Map order is walk order, so the first Planned entry is the nearest one.
    for (auto &[place, planned] : m_folders) {
        if (planned.state != State::Planned)
            continue;
        planned.state = State::UnderWay;
        --m_planned;
        ++m_busy;
        folder = planned.path;
        return true;
    }
    return false;
}

void ListingPlan::deliver(const QString &folder, bool ok, FolderListing listing)
{
    const auto place = m_places.constFind(folder);
    if (place == m_places.constEnd())
        return;
    const auto found = m_folders.find(place.value());
    // A folder that was left, claimed or already delivered is ignored, and its listing is dropped.
    if (found == m_folders.end() || found->second.state != State::UnderWay)
        return;
    found->second.state = ok ? State::Listed : State::Failed;
    if (ok) {
        m_heldEntries += listing.entries.size();
        found->second.listing = std::move(listing);
    }
}

ListingPlan::Claim ListingPlan::claim(const QString &folder, FolderListing &listing)
{
    const auto place = m_places.constFind(folder);
    if (place == m_places.constEnd())
        return Claim::ListItYourself;
    const auto found = m_folders.find(place.value());
    if (found == m_folders.end())
        return Claim::ListItYourself;
    if (found->second.state == State::UnderWay)
        return Claim::UnderWay;
    const bool listed = found->second.state == State::Listed;
    if (listed)
        listing = std::move(found->second.listing);
    // Its place stays known while the walk is in it: its subfolders are
    // planned from it.
    if (found->second.state == State::Planned)
        --m_planned;
    else
        --m_busy;
    if (listed)
        m_heldEntries -= listing.entries.size();
    // Only the map entry goes; the path stays in m_places until leave().
    m_folders.erase(found);
    return listed ? Claim::Listed : Claim::ListItYourself;
}

void ListingPlan::forget(std::map<Place, Folder>::iterator folder)
{
    if (folder->second.state == State::Planned)
        --m_planned;
    else
        --m_busy;
    // Only a Listed folder holds entries; the others add zero.
    m_heldEntries -= folder->second.listing.entries.size();
    m_places.remove(folder->second.path);
}

void ListingPlan::leave(const QString &folder)
{
    const auto place = m_places.constFind(folder);
    if (place == m_places.constEnd())
        return;
    const Place left = place.value();
    // Its subfolders' places sort directly after it, so lower_bound reaches the first one.
    m_places.erase(place);
    auto it = m_folders.lower_bound(left);
    while (it != m_folders.end() && isBelow(it->first, left)) {
        forget(it);
        // forget() reads the entry, so it runs before the erase.
        it = m_folders.erase(it);
    }
}

void ListingPlan::clear()
{
    m_folders.clear();
    m_places.clear();
    m_planned = 0;
    m_busy = 0;
    // The depth limit and bounds stay until the next start() or setBounds().
    m_heldEntries = 0;
}
