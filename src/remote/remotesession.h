#pragma once

#include "model/certificatedetails.h"
#include "model/certificatetrust.h"
#include "model/remoteprotocol.h"
#include "remote/remoteentry.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class LeftoverDownloads;

// What the owner of a session is told while it works, and what it is asked.
// Every callback may run on the session's thread and must be thread-safe.
struct RemoteHooks
{
    // Asked before every wait; true ends the operation within a second.
    std::function<bool()> cancelled;
    // A line of the conversation with the server, for the verbose log.
    std::function<void(const QString &line)> protocolLine;
    // Something the user should hear of although the operation succeeded.
    std::function<void(const QString &message)> warning;
    // Bytes of the file being fetched that have arrived, of its listed size.
    std::function<void(qint64 received, qint64 total)> progress;
    // Asked before the session asks the server for a listed file's time:
    // true, with entry.modified set, when the owner knows it for certain.
    std::function<bool(const QString &folder, RemoteEntry &entry)> knownTime;
    // A time the server gave was not used (it contradicts what else the
    // server said of the file); the file is treated as one without a time.
    std::function<void(const QString &message)> timeDiscarded;
    // The leftovers of earlier runs that the run's walk kept for their
    // downloads to go on with; shared by every session of the run. Null:
    // every download starts anew.
    std::shared_ptr<LeftoverDownloads> leftovers;
};

// What a session does next (see RemoteSession::setNextRequest).
struct NextRequest
{
    bool isListing = false; // a folder to list; otherwise a file to fetch
    QString remotePath;
};

// Where a session connects and who it logs in as.
struct RemoteEndpoint
{
    QString host;
    quint16 port = 21;
    QString user;
    QString password; // for SFTP also the passphrase of keyFile
    // SFTP: a private key file to log in with (after the SSH agent, before
    // the password); empty: none.
    QString keyFile;
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    bool usesTls() const { return ::usesTls(protocol); }
    int timeoutMs = 30000; // bound of every single network wait
    CertificateTrust trust;
};

// What a logged-in session offers the walk.
struct RemoteFeatures
{
    // A listing gives every file's exact time: listing a folder is all it
    // costs, so other connections may list ahead of the walk.
    bool listingHasTimes = false;
    // The times come from questions asked after the listing, file by file:
    // worth remembering between runs (see ListingMemory).
    bool timesAskedSeparately = false;
};

// One logged-in connection to a server, protocol-neutral: log in, list a
// folder, fetch a file, stop. Every call blocks the calling thread until it
// is done, fails, or hooks.cancelled() says stop; a session lives on the
// thread that drives it.
class RemoteSession
{
public:
    enum class LoginFailure {
        None,
        Refused,         // the server refused the user name or password
        TooManySessions, // the server holds as many sessions as it allows
        Other,           // unreachable, no greeting, TLS refused, cancelled...
    };

    virtual ~RemoteSession() = default;

    // Closes any earlier session, connects and logs in.
    virtual bool logIn() = 0;
    // Ends the session politely; safe to call anytime.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual RemoteFeatures features() const = 0;

    // The entries of an absolute folder, names exactly as the server sent
    // them (unsafe ones included: the caller judges them).
    virtual bool list(const QString &folder, QList<RemoteEntry> &entries) = 0;
    // Fetches remotePath into a temporary file beside localPath, checks the
    // size on disk when expectedSize is 0 or more, gives it remoteTime when
    // valid, and replaces localPath with it; the previous localPath survives
    // every failure. A fetch cut off with the session or stopped is resumed
    // from where it stopped by the next call for the same file with the same
    // size and time, where the server allows it, or by a later run (see
    // RemoteHooks::leftovers).
    virtual bool fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                       const QDateTime &remoteTime) = 0;

    // Where the session may learn its next request (the file its next
    // fetch() or the folder its next list() will be for) once the current
    // transfer's data has all arrived, to ask the server for it before the
    // current one is confirmed. next() fills it in, or says false when there
    // is none; a request it gives must be the next call on this session.
    // Sessions that cannot use it ignore it.
    virtual void setNextRequest(std::function<bool(NextRequest &next)> /*next*/) {}

    // The certificate (or other identity) the server presented at the last
    // login, and how it was judged; null and Untrusted when there was none.
    virtual CertificateDetails presentedCertificate() const { return CertificateDetails(); }
    // How the last login went through ("public key from the SSH agent",
    // ...), for protocols that try several ways; empty otherwise.
    virtual QString loginMethod() const { return QString(); }
    virtual CertificateVerdict certificateVerdict() const { return CertificateVerdict::Untrusted; }

    // Why the last operation failed, as the user reads it.
    QString lastError() const { return m_lastError; }
    void setError(const QString &message) { m_lastError = message; }
    // Why the last logIn() failed.
    LoginFailure loginFailure() const { return m_loginFailure; }

protected:
    void setLoginFailure(LoginFailure failure) { m_loginFailure = failure; }

private:
    QString m_lastError;
    LoginFailure m_loginFailure = LoginFailure::None;
};
