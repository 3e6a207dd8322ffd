/*
 * RemoteBrowser numbers each test or listing request from a shared counter and posts it, by a
 * queued call, to a Session that lives on a worker thread. The Session does the network work there
 * and posts each answer back as a signal on the browser's thread. Cancelling raises cancelledUpTo
 * to the last issued number. The Session checks that value against its current request before
 * starting, and through hooks handed to the client and the login. Between listings one logged-in
 * client is kept, and it is reused while sameSession holds.
 */
#include "engine/remotebrowser.h"

#include "mirror/connectiontest.h"
#include "mirror/sessionfactory.h"
#include "mirror/workerthread.h"
#include "remote/remotesession.h"

#include <QList>

namespace {

// Config fields missing from this comparison never force a new login, so the session can be reused
// across them.
bool sameSession(const MirrorConfig &a, const MirrorConfig &b)
{
    return a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password
           && a.protocol == b.protocol && a.timeoutMs == b.timeoutMs
           && a.certificateTrust.pinnedSha256 == b.certificateTrust.pinnedSha256
           && a.certificateTrust.pinOnly == b.certificateTrust.pinOnly
           && a.certificateTrust.unknown == b.certificateTrust.unknown;
}

} // namespace

// Lives on the browser's thread and does the network work there; the thread
// deletes it, and with it the client and its sockets, as its last act.
class RemoteBrowser::Session : public QObject
{
public:
    Session(RemoteBrowser *browser, std::shared_ptr<Requests> requests)
        : m_browser(browser)
        , m_requests(std::move(requests))
    {
    }

    ~Session() override { dropClient(); }

    void test(const MirrorConfig &config, quint64 request)
    {
        // This is set first so that every isCancelled check, including those in the client's
        // hooks, judges this request.
        m_current = request;
        // A test logs in afresh, as a run would, and leaves nothing open.
        dropClient();
        TestOutcome outcome;
        // The outcome stays Cancelled when the request was cancelled before it began, so no client
        // is ever made for it.
        outcome.stage = TestOutcome::Stage::Cancelled;
        if (!isCancelled()) {
            std::unique_ptr<RemoteSession> tester = makeClient(config);
            outcome = ConnectionTest::run(*tester, config, [this] { return isCancelled(); });
        }
        // The lambda captures the browser pointer rather than this, so the queued emit on the
        // browser's thread never touches the Session.
        RemoteBrowser *browser = m_browser;
        QMetaObject::invokeMethod(
            browser, [browser, outcome] { emit browser->testFinished(outcome); }, Qt::QueuedConnection);
    }

    void listFolders(const MirrorConfig &config, const QString &folder, quint64 request)
    {
        m_current = request;
        QStringList names;
        const QString error = list(config, folder, names);
        RemoteBrowser *browser = m_browser;
        QMetaObject::invokeMethod(
            browser, [browser, folder, names, error] { emit browser->foldersListed(folder, names, error); },
            Qt::QueuedConnection);
    }

private:
    // Say cancel ran when issued was 3, so cancelledUpTo is 3. Request 3 sees 3 >= 3 and ends,
    // while a later request 4 sees 3 >= 4 fail and is served.
    bool isCancelled() const { return m_requests->cancelledUpTo.load() >= m_current; }

    std::unique_ptr<RemoteSession> makeClient(const MirrorConfig &config) const
    {
        RemoteHooks hooks;
        hooks.cancelled = [this] { return isCancelled(); };
        return protocolSessionFactory()(endpointOf(config), hooks, nullptr);
    }

    void dropClient()
    {
        if (m_client)
            m_client->close();
        m_client.reset();
    }

    // A logged-in session for the config, reusing the one there is; the
    // reason when there can be none.
    QString ensureSession(const MirrorConfig &config)
    {
        if (m_client && m_client->isConnected() && sameSession(m_config, config))
            return QString();
        dropClient();
        m_client = makeClient(config);
        m_config = config;
        const TestOutcome login = ConnectionTest::logIn(*m_client, config, [this] { return isCancelled(); });
        if (login.ok())
            return QString();
        m_client.reset();
        return login.message();
    }

    QString list(const MirrorConfig &config, const QString &folder, QStringList &names)
    {
        const QString cancelled = tr("Cancelled.");
        if (isCancelled())
            return cancelled;
        QList<RemoteEntry> entries;
        // A session kept from before may have been ended by the server since:
        // one more login is worth it then.
        bool listed = false;
        // There are at most two rounds. The second happens only when a reused session failed the
        // listing, is now disconnected, and nothing was cancelled.
        for (int attempt = 0; attempt < 2 && !listed; ++attempt) {
            const bool reused = m_client && m_client->isConnected();
            const QString problem = ensureSession(config);
            if (!problem.isEmpty())
                return isCancelled() ? cancelled : problem;
            listed = m_client->list(folder, entries);
            // A fresh session that fails, a still-connected one that refused, or a cancel all end
            // the loop without a retry.
            if (!listed && (!reused || m_client->isConnected() || isCancelled()))
                break;
        }
        if (isCancelled()) {
            // Cut off in the middle of an exchange: the session cannot be trusted.
            dropClient();
            return cancelled;
        }
        // m_client is non-null here, because a failed ensureSession returns before reaching this
        // point.
        if (!listed)
            return m_client->lastError();
        for (const RemoteEntry &entry : qAsConst(entries)) {
            if (entry.isDir && !entry.isLink && isSafeRemoteName(entry.name))
                names.append(entry.name);
        }
        names.sort(Qt::CaseInsensitive);
        return QString();
    }

    RemoteBrowser *m_browser;
    std::shared_ptr<Requests> m_requests;
    quint64 m_current = 0; // the request being served
    std::unique_ptr<RemoteSession> m_client;
    MirrorConfig m_config; // what m_client logged in with
};

RemoteBrowser::RemoteBrowser(QObject *parent)
    : QObject(parent)
    , m_requests(std::make_shared<Requests>())
    , m_thread(std::make_unique<WorkerThread>())
    , m_session(new Session(this, m_requests))
{
    // From here the thread owns m_session, and it is reached only through queued calls.
    m_thread->start(m_session);
}

RemoteBrowser::~RemoteBrowser()
{
    cancel();
    // Cancelling first lets a request that is still running end promptly, so the stop's wait stays
    // short.
    m_thread->stop();
}

MirrorConfig RemoteBrowser::askingConfig(MirrorConfig config)
{
    config.certificateTrust.unknown = UnknownCertificate::Ask;
    return config;
}

void RemoteBrowser::test(const MirrorConfig &config)
{
    // The number is taken before posting, so a cancel called right after this already covers the
    // request.
    const quint64 request = ++m_requests->issued;
    Session *session = m_session;
    const MirrorConfig asking = askingConfig(config);
    QMetaObject::invokeMethod(
        session, [session, asking, request] { session->test(asking, request); }, Qt::QueuedConnection);
}

void RemoteBrowser::listFolders(const MirrorConfig &config, const QString &folder)
{
    const quint64 request = ++m_requests->issued;
    Session *session = m_session;
    const MirrorConfig asking = askingConfig(config);
    QMetaObject::invokeMethod(
        session, [session, asking, folder, request] { session->listFolders(asking, folder, request); },
        Qt::QueuedConnection);
}

void RemoteBrowser::cancel()
{
    const quint64 issued = m_requests->issued.load();
    quint64 seen = m_requests->cancelledUpTo.load();
    // The loop only ever raises the value. If another caller already raised it to issued or
    // beyond, the loop stops, and a spurious failure of the weak exchange simply retries with the
    // refreshed value.
    while (seen < issued && !m_requests->cancelledUpTo.compare_exchange_weak(seen, issued)) {
    }
}
