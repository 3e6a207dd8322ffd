/*
 * Runs the stages of a connection test on a given session and sums them up as a TestOutcome: log
 * in, then list the job's remote folder. logIn also serves on its own, leaving a logged-in session
 * open, while run closes the session on every path before returning.
 */
#include "mirror/connectiontest.h"

#include "remote/remotesession.h"

#include <QList>

TestOutcome ConnectionTest::logIn(RemoteSession &session, const MirrorConfig &config,
                                  const std::function<bool()> &cancelled)
{
    TestOutcome outcome;
    outcome.folder = config.remoteDir;
    outcome.protocol = config.protocol;
    if (session.logIn()) {
        outcome.stage = TestOutcome::Stage::Connected;
        outcome.loginMethod = session.loginMethod();
        return outcome;
    }
    outcome.reason = session.lastError();
    outcome.certificate = session.presentedCertificate();
    // A cancel is checked first so that a stop is never reported as a failure; then an undecided
    // certificate, then a refused login.
    if (cancelled && cancelled())
        outcome.stage = TestOutcome::Stage::Cancelled;
    else if (session.certificateVerdict() == CertificateVerdict::NeedsDecision)
        outcome.stage = TestOutcome::Stage::CertificateUndecided;
    else if (session.loginFailure() == RemoteSession::LoginFailure::Refused)
        outcome.stage = TestOutcome::Stage::LoginFailed;
    else
        outcome.stage = TestOutcome::Stage::ConnectionFailed;
    session.close();
    return outcome;
}

TestOutcome ConnectionTest::run(RemoteSession &session, const MirrorConfig &config,
                                const std::function<bool()> &cancelled, const std::function<void()> &loggedIn)
{
    TestOutcome outcome = logIn(session, config, cancelled);
    // A failed login was already closed by logIn.
    if (!outcome.ok())
        return outcome;
    if (loggedIn)
        loggedIn();

    QList<RemoteEntry> entries;
    if (session.list(config.remoteDir, entries)) {
        outcome.itemCount = int(entries.size());
        // Whether the listing carried times is read from the session's features after listing.
        outcome.mlsd = session.features().listingHasTimes;
    } else {
        outcome.reason = session.lastError();
        outcome.stage = cancelled && cancelled() ? TestOutcome::Stage::Cancelled : TestOutcome::Stage::FolderFailed;
    }
    session.close();
    return outcome;
}
