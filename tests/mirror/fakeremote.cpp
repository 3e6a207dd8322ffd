/*
 * Simulates a remote server in memory for mirror tests. FakeServer holds folders as maps from name
 * to node, plus fault settings (lost sessions, refused listings or logins, content that changes
 * after a listing, delays, held fetches, a session limit), all guarded by one mutex. factory()
 * hands out FakeRemote sessions that share one server. Each session runs its login, list and fetch
 * calls through the same gate: cancellation and delay polling, a check that commands follow what
 * was asked ahead, and fault injection. Counters kept on the server (per-operation counts, peak
 * sessions, out-of-step and asked-ahead requests) let tests check what the client did.
 */
#include "fakeremote.h"

#include "remote/partfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <limits>

namespace {

// Poll interval for every wait, so cancellation is noticed within about this time.
constexpr int kSliceMs = 10;
// Upper bound on waitUntil, so a scenario that never settles shows as a failed check, not a hang.
constexpr int kLongestWaitMs = 10000;
// Size of each write, and so the spacing of progress reports during a fetch.
constexpr qint64 kChunkBytes = 64 * 1024;

// Prefixing "/" makes relative paths absolute and cleanPath removes doubled and trailing slashes,
// so "sub//x/" becomes "/sub/x". Every map key and fault key goes through this, so callers may
// pass either form.
QString normalised(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QStringLiteral("/") + path);
    return cleaned.isEmpty() ? QStringLiteral("/") : cleaned;
}

// Builds the operation number, a space, then the path. An empty path gives a key with a trailing
// space, which takeFault uses for faults that match any path.
QString key(FakeServer::Operation operation, const QString &path)
{
    return QString::number(int(operation)) + QLatin1Char(' ') + path;
}

} // namespace

// QFileInfo gives "/" for a top-level path such as "/sub" and "/a" for "/a/b".
QString FakeServer::parentOf(const QString &path) const
{
    const QString parent = QFileInfo(path).path();
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

// Creates the folder's own, possibly empty, entry map, then walks upward registering each level as
// a directory child of its parent. For "/a/b" that creates m_folders["/a/b"], m_folders["/a"]["b"]
// and m_folders["/"]["a"]. Existing nodes keep their other fields.
void FakeServer::addFolder(const QString &path)
{
    const QString folder = normalised(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    QString at = folder;
    m_folders[at];
    while (at != QLatin1String("/")) {
        const QString parent = parentOf(at);
        Node &node = m_folders[parent][QFileInfo(at).fileName()];
        node.entry.name = QFileInfo(at).fileName();
        node.entry.isDir = true;
        at = parent;
    }
}

void FakeServer::addFile(const QString &path, const QByteArray &content, const QDateTime &modified)
{
    const QString file = normalised(path);
    // Called before taking the lock, because addFolder locks the same non-recursive mutex itself.
    addFolder(parentOf(file));
    std::lock_guard<std::mutex> lock(m_mutex);
    Node &node = m_folders[parentOf(file)][QFileInfo(file).fileName()];
    // The entry is reset, so a node that was a link or folder becomes a plain file.
    node.entry = RemoteEntry();
    node.entry.name = QFileInfo(file).fileName();
    node.entry.size = content.size();
    node.entry.modified = modified.toUTC();
    node.content = content;
}

void FakeServer::addLink(const QString &path)
{
    const QString link = normalised(path);
    addFolder(parentOf(link));
    std::lock_guard<std::mutex> lock(m_mutex);
    Node &node = m_folders[parentOf(link)][QFileInfo(link).fileName()];
    node.entry = RemoteEntry();
    node.entry.name = QFileInfo(link).fileName();
    node.entry.isLink = true;
}

// The entry is stored exactly as given, keyed by its own name, so tests can serve entries no other
// helper builds.
void FakeServer::addRawEntry(const QString &folder, const RemoteEntry &entry)
{
    addFolder(folder);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folders[normalised(folder)][entry.name].entry = entry;
}

// Drops the entry from its parent, then every folder at or below it. The '/' suffix keeps
// "/subway" when "/sub" goes. keys() is a copy, so removing while looping is fine.
void FakeServer::remove(const QString &path)
{
    const QString gone = normalised(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folders[parentOf(gone)].remove(QFileInfo(gone).fileName());
    for (const QString &folder : m_folders.keys()) {
        if (folder == gone || folder.startsWith(gone + QLatin1Char('/')))
            m_folders.remove(folder);
    }
}

void FakeServer::hideSize(const QString &path)
{
    const QString file = normalised(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] creates an empty node if the file does not exist, so a wrong path here adds a
    // nameless entry.
    m_folders[parentOf(file)][QFileInfo(file).fileName()].entry.size = -1;
}

void FakeServer::hideTime(const QString &path)
{
    const QString file = normalised(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folders[parentOf(file)][QFileInfo(file).fileName()].entry.modified = QDateTime();
}

void FakeServer::loseSession(Operation operation, const QString &path, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty path is kept empty rather than normalised to "/", so the fault matches that
    // operation on any path. times is how many attempts fail.
    m_losses[key(operation, path.isEmpty() ? QString() : normalised(path))] = times;
}

void FakeServer::refuseListing(const QString &folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusedListings.append(normalised(folder));
}

void FakeServer::changeAfterListing(const QString &path, const QByteArray &content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changesAfterListing.insert(normalised(path), content);
}

void FakeServer::setDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delayMs = ms;
}

void FakeServer::holdFetch(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldFetches.append(normalised(path));
}

void FakeServer::setMaxSessions(int sessions)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxSessions = sessions;
}

void FakeServer::refuseLogins(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseLogins = refuse;
}

void FakeServer::discardAskedTimes(bool discard)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discardAskedTimes = discard;
}

void FakeServer::refuseLoginsDuringListing(const QString &folder, int logins)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusalsDuring = normalised(folder);
    m_refusalsExpected = logins;
}

// After each lost session, this many following logins count one extra session as still open, as a
// server would that has not yet noticed the drop.
void FakeServer::countLostSessionsFor(int logins)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lostCountsFor = logins;
}

int FakeServer::outOfStep() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outOfStep;
}

int FakeServer::askedAhead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_askedAhead;
}

// Collects every plain file's content, keyed by its path without the first character.
QMap<QString, QByteArray> FakeServer::files() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QMap<QString, QByteArray> files;
    for (auto folder = m_folders.cbegin(); folder != m_folders.cend(); ++folder) {
        for (const Node &node : folder.value()) {
            if (!node.entry.isDir && !node.entry.isLink)
                files.insert(remoteChildPath(folder.key(), node.entry.name).mid(1), node.content);
        }
    }
    return files;
}

// With an empty path, returns the total for the operation across all paths, which record keeps
// under the bare operation number.
int FakeServer::count(Operation operation, const QString &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts.value(path.isEmpty() ? QString::number(int(operation)) : key(operation, normalised(path)));
}

int FakeServer::sessionsAtOnce() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostSessions;
}

// A fault for the exact path is used before a path-less one. Each successful take uses up one of
// the configured times.
bool FakeServer::takeFault(Operation operation, const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QString &fault : {key(operation, path), key(operation, QString())}) {
        auto left = m_losses.find(fault);
        if (left != m_losses.end() && left.value() > 0) {
            --left.value();
            return true;
        }
    }
    return false;
}

void FakeServer::record(Operation operation, const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts[QString::number(int(operation))];
    ++m_counts[key(operation, path)];
}

// The lambda keeps a raw pointer, so the server must outlive every session it makes. The endpoint
// and rate limiter are ignored.
SessionFactory FakeServer::factory()
{
    FakeServer *server = this;
    return [server](const RemoteEndpoint &, const RemoteHooks &hooks, std::shared_ptr<RateLimiter>) {
        return std::unique_ptr<RemoteSession>(std::make_unique<FakeRemote>(*server, hooks));
    };
}

FakeRemote::FakeRemote(FakeServer &server, RemoteHooks hooks)
    : m_server(server)
    , m_hooks(std::move(hooks))
{
}

// close() gives back the session slot. A session that was refused during the refusal scenario
// counts as settled once it is destroyed, which is what waitForRefusalsSettled waits for.
FakeRemote::~FakeRemote()
{
    close();
    if (m_refused) {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        ++m_server.m_refusalsSettled;
    }
}

// Polled rather than signalled: a few waits in a handful of tests, each
// bounded so that a fault shows as a failed check, never as a hang.
void FakeRemote::waitUntil(const std::function<bool()> &holds)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            // The predicate runs under the server mutex, so it may read server fields directly.
            std::lock_guard<std::mutex> lock(m_server.m_mutex);
            if (holds())
                return;
        }
        if (cancelled() || waited.elapsed() > kLongestWaitMs)
            return;
        QThread::msleep(kSliceMs);
    }
}

void FakeRemote::waitForRefusalsListing()
{
    // Logins that find the server full hold here until the chosen folder's listing has begun, or
    // go on at once if no such folder is set.
    waitUntil([this] { return m_server.m_refusalsDuring.isEmpty() || m_server.m_refusalsListingBegun; });
}

void FakeRemote::waitForRefusalsSettled(const QString &folder)
{
    {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        // Only the listing of the chosen folder waits. It marks itself begun, which releases
        // waitForRefusalsListing, then holds until the expected number of refused sessions are
        // destroyed.
        if (folder != m_server.m_refusalsDuring)
            return;
        m_server.m_refusalsListingBegun = true;
    }
    waitUntil([this] { return m_server.m_refusalsSettled >= m_server.m_refusalsExpected; });
}

// When a request was asked ahead, the next list or fetch must be that same request. The pending
// request is cleared either way. A mismatch is counted, closes the session and fails the call.
bool FakeRemote::inStep(bool isListing, const QString &path)
{
    if (!m_askedAhead)
        return true;
    const bool same = m_askedAhead->isListing == isListing && normalised(m_askedAhead->remotePath) == path;
    m_askedAhead.reset();
    if (same)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        ++m_server.m_outOfStep;
    }
    close();
    setError(QStringLiteral("The commands sent to the server are out of step with the downloads"));
    return false;
}

void FakeRemote::askAhead()
{
    // Asks ahead only when the server is set to, the hook exists and nothing is pending. The hook
    // fills next and returns false when there is nothing more to request.
    if (!m_server.asksAhead || !m_nextRequest || m_askedAhead)
        return;
    NextRequest next;
    if (!m_nextRequest(next))
        return;
    m_askedAhead = next;
    std::lock_guard<std::mutex> lock(m_server.m_mutex);
    ++m_server.m_askedAhead;
}

bool FakeRemote::waitOrStop(const QString &heldPath)
{
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        // A held path waits until cancelled; any other call waits the configured delay, and with
        // zero returns at once unless already cancelled.
        delayMs = m_server.m_heldFetches.contains(heldPath) ? std::numeric_limits<int>::max() : m_server.m_delayMs;
    }
    QElapsedTimer waited;
    waited.start();
    do {
        if (cancelled()) {
            setError(QStringLiteral("Cancelled"));
            return false;
        }
        if (waited.elapsed() >= delayMs)
            return true;
        QThread::msleep(kSliceMs);
    } while (true);
}

bool FakeRemote::survives(FakeServer::Operation operation, const QString &path)
{
    // Every attempt is counted, even one that then fails. A lost session arms m_lostStillCounted
    // for the next logins.
    m_server.record(operation, path);
    if (!m_server.takeFault(operation, path))
        return true;
    {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        m_server.m_lostStillCounted = m_server.m_lostCountsFor;
    }
    close();
    setError(QStringLiteral("Connection closed by the server"));
    return false;
}

bool FakeRemote::logIn()
{
    // Closing first gives back this session's own slot, so logging in again never counts the same
    // session twice.
    close();
    if (!waitOrStop()) {
        setLoginFailure(LoginFailure::Other);
        return false;
    }
    // Counted before any refusal, so tests see refused attempts too.
    m_server.record(FakeServer::Operation::Login, QString());
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        full = m_server.m_sessions >= m_server.m_maxSessions;
    }
    if (full)
        waitForRefusalsListing();
    std::lock_guard<std::mutex> lock(m_server.m_mutex);
    if (m_server.m_refuseLogins) {
        setLoginFailure(LoginFailure::Refused);
        setError(QStringLiteral("Login failed: 530 Login incorrect."));
        return false;
    }
    // A recently lost session takes one slot for this login. With a limit of 2, one open session
    // and one still counted, 1 + 1 >= 2 refuses the login.
    const int lost = m_server.m_lostStillCounted > 0 ? 1 : 0;
    if (lost > 0)
        --m_server.m_lostStillCounted;
    if (m_server.m_sessions + lost >= m_server.m_maxSessions) {
        setLoginFailure(LoginFailure::TooManySessions);
        setError(QStringLiteral("421 Too many connections"));
        // Marked only in the refusal scenario, so the destructor counts it towards the settled
        // refusals.
        m_refused = !m_server.m_refusalsDuring.isEmpty();
        return false;
    }
    m_server.m_mostSessions = std::max(m_server.m_mostSessions, ++m_server.m_sessions);
    m_connected = true;
    setLoginFailure(LoginFailure::None);
    return true;
}

// Clears any ask-ahead, then gives back the slot only if one was held, so calling close twice
// releases it once.
void FakeRemote::close()
{
    m_askedAhead.reset();
    if (!m_connected)
        return;
    m_connected = false;
    std::lock_guard<std::mutex> lock(m_server.m_mutex);
    --m_server.m_sessions;
}

RemoteFeatures FakeRemote::features() const
{
    RemoteFeatures features;
    features.listingHasTimes = m_server.listingHasTimes;
    // Times come either in the listing or asked file by file, never both.
    features.timesAskedSeparately = !m_server.listingHasTimes;
    return features;
}

bool FakeRemote::list(const QString &path, QList<RemoteEntry> &entries)
{
    entries.clear();
    const QString folder = normalised(path);
    // Checked in order: connected, in step with any ask-ahead, not cancelled during the delay,
    // then not hit by a lost-session fault.
    if (!m_connected || !inStep(true, folder) || !waitOrStop() || !survives(FakeServer::Operation::List, folder))
        return false;
    waitForRefusalsSettled(folder);
    bool discardTimes = false;
    {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        discardTimes = m_server.m_discardAskedTimes;
        if (m_server.m_refusedListings.contains(folder) || !m_server.m_folders.contains(folder)) {
            setError(QStringLiteral("550 '%1': no such folder or not readable").arg(folder));
            return false;
        }
        auto &nodes = m_server.m_folders[folder];
        for (auto node = nodes.begin(); node != nodes.end(); ++node) {
            // The entry is copied before any change below, so the listing shows the old size while
            // a later fetch gets the new content.
            entries.append(node->entry);
            const QString child = remoteChildPath(folder, node.key());
            if (m_server.m_changesAfterListing.contains(child)) {
                node->content = m_server.m_changesAfterListing.take(child);
                node->entry.size = node->content.size();
            }
        }
    }
    if (!m_server.listingHasTimes) {
        // The times come file by file after the listing, unless the owner
        // knows them; the listing's own stamp lets it tell a file unchanged.
        for (RemoteEntry &entry : entries) {
            const QDateTime asked = entry.modified;
            // Minutes since the epoch with the lowest bit set, so a stamp is never zero; 120
            // seconds gives 2, stamped as 3, and an unknown time gives 1.
            entry.listedStamp = asked.isValid() ? quint32(asked.toSecsSinceEpoch() / 60) | 1u : 1u;
            entry.modified = QDateTime();
            // Folders, and files whose time the hook already knows, get no time.
            if (entry.isDir || (m_hooks.knownTime && m_hooks.knownTime(folder, entry)))
                continue;
            if (discardTimes) {
                if (m_hooks.timeDiscarded)
                    m_hooks.timeDiscarded(QStringLiteral("The time the server gave for '%1' cannot be its own.")
                                              .arg(remoteChildPath(folder, entry.name)));
                continue;
            }
            entry.modified = asked;
        }
    }
    askAhead();
    return true;
}

bool FakeRemote::fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                       const QDateTime &remoteTime)
{
    const QString file = normalised(remotePath);
    // Passing the file as heldPath lets holdFetch stop this fetch until it is cancelled.
    if (!m_connected || !inStep(false, file) || !waitOrStop(file) || !survives(FakeServer::Operation::Fetch, file))
        return false;
    QByteArray content;
    {
        std::lock_guard<std::mutex> lock(m_server.m_mutex);
        const auto folder = m_server.m_folders.constFind(m_server.parentOf(file));
        const bool found = folder != m_server.m_folders.constEnd() && folder->contains(QFileInfo(file).fileName());
        if (!found) {
            setError(QStringLiteral("550 '%1': no such file").arg(file));
            return false;
        }
        content = folder->value(QFileInfo(file).fileName()).content;
    }
    // Parent folders are created, so nested paths such as "/sub/nested.bin" can be written into an
    // empty local folder.
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    PartFile part;
    if (!part.create(localPath)) {
        setError(part.errorString());
        return false;
    }
    // Writes in 64 KiB chunks, reporting progress after each one: 100000 bytes give reports at
    // 65536 and 100000. Empty content writes nothing and reports nothing.
    for (qint64 at = 0; at < content.size(); at += kChunkBytes) {
        if (cancelled()) {
            setError(QStringLiteral("Cancelled"));
            return false;
        }
        if (!part.write(content.mid(at, kChunkBytes))) {
            setError(part.errorString());
            return false;
        }
        if (m_hooks.progress)
            m_hooks.progress(std::min<qint64>(at + kChunkBytes, content.size()), expectedSize);
    }
    // -1 skips the size check; otherwise a mismatch fails before the part file is committed.
    if (expectedSize >= 0 && part.sizeOnDisk() != expectedSize) {
        setError(QStringLiteral("Size mismatch for '%1': expected %2 bytes, got %3")
                     .arg(remotePath)
                     .arg(expectedSize)
                     .arg(part.sizeOnDisk()));
        return false;
    }
    if (remoteTime.isValid())
        part.setModificationTime(remoteTime);
    // Asked ahead before committing, as a real server would have the next command queued while the
    // file is still being finished.
    askAhead();
    if (!part.commit()) {
        setError(part.errorString());
        return false;
    }
    return true;
}
