#pragma once

#include "model/certificatedetails.h"
#include "model/remoteprotocol.h"

#include <QMetaType>
#include <QString>

// What a connection test found, stage by stage: whether the server could be
// reached, whether it took the login, whether the job's remote folder could
// be listed. Both the run engine's test and the job dialog's phrase their
// answer from it, so a missing folder never reads as a failed connection.
struct TestOutcome
{
    enum class Stage {
        Connected,            // logged in and the folder listed
        ConnectionFailed,     // no session: unreachable, no greeting, TLS refused
        LoginFailed,          // the server refused the user name or password
        FolderFailed,         // logged in, but the folder cannot be listed
        CertificateUndecided, // nobody vouches for the certificate: the user decides
        Cancelled,            // stopped before it had an answer
    };

    Stage stage = Stage::ConnectionFailed;
    QString reason;     // why it failed, as the client said it
    QString folder;     // the folder listed
    int itemCount = 0;  // entries in the folder
    bool mlsd = false;  // listed with MLSD rather than LIST (FTP)
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    QString loginMethod; // how the login went through, when the protocol has several ways
    CertificateDetails certificate; // with CertificateUndecided

    bool ok() const { return stage == Stage::Connected; }
    // "Connected.", "Login failed:", ... : the first words of message(); none
    // when the reason alone says what happened (no connection, cancelled).
    QString heading() const;
    // The whole answer on one line, as the log and the main window show it.
    QString message() const;
    // message() without the heading.
    QString detail() const;

private:
    QString items() const; // "1 item", "3 items"
};

Q_DECLARE_METATYPE(TestOutcome)
