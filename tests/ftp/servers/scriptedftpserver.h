#pragma once

#include "testcertificate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QThread;
class ScriptedFtpServerCore;
struct ScriptedFtpScript;

// What the scripted server does on its passive data connection after it sent
// the preliminary reply of a transfer command (LIST, MLSD, RETR).
struct ScriptedTransfer
{
    enum class Then {
        CloseData,       // close the data connection, then send the completion reply
        KeepDataOpen,    // leave it open (a stall); the completion follows when the client closes it
        CloseEverything, // drop data and control connection without another word
    };

    QByteArray payload;
    qint64 pauseAt = -1;           // send only this many bytes of payload first (-1: all of it)
    std::function<void()> onPause; // then run this, on the server's thread
    QByteArray afterPause;         // then send this (wakes a client blocked in a wait)
    Then then = Then::CloseData;
    QByteArray completion = "226 Transfer complete.\r\n";
};

// The answer to one command (or the greeting).
struct ScriptedReply
{
    QByteArray text;         // sent exactly as given; empty: say nothing at all
    bool closeAfter = false; // close the control connection after text
    bool hangAfter = false;  // after text, read nothing more, take nothing more in: the connection stays open and silent
    std::optional<ScriptedTransfer> transfer;
    bool startTls = false; // encrypt the control connection after text (AUTH TLS)
    // Not sent now, but right before the next reply that is not held back,
    // the last one held first: answers given in reverse order.
    bool heldBack = false;

    ScriptedReply() = default;
    ScriptedReply(const char *replyText)
        : text(replyText)
    {
    }
    ScriptedReply(const QByteArray &replyText)
        : text(replyText)
    {
    }
};

// A small FTP server of our own on 127.0.0.1 for what real servers will not
// do on demand: odd replies, silence, refusals, broken or stalled data
// connections. It runs on its own thread, so a blocking client can talk to it
// from the test's thread.
//
// By default it behaves like a plain, cooperative server: USER/PASS log in,
// FEAT offers MDTM, CWD, PWD and NOOP do what they should, EPSV and PASV
// open a data port, LIST and MLSD send the listing given to setListing, RETR
// and MDTM serve the files given to addFile. Any command can be given another
// answer with on(). In the texts of EPSV and PASV answers, %PORT%, %P1% and
// %P2% stand for the data port (whole, high byte, low byte).
class ScriptedFtpServer
{
public:
    using Handler = std::function<ScriptedReply(const QString &argument)>;

    ScriptedFtpServer();
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer &) = delete;
    ScriptedFtpServer &operator=(const ScriptedFtpServer &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }

    void setGreeting(const ScriptedReply &greeting);
    // The answer to a command verb (case-insensitive), replacing the default.
    void on(const QString &verb, const Handler &handler);
    void on(const QString &verb, const ScriptedReply &reply);
    // The text of the data connection for LIST and MLSD.
    void setListing(const QByteArray &listing);
    // A file for RETR (by full path) and MDTM (by path or by name in the
    // current directory).
    void addFile(const QString &path, const QByteArray &content, const QDateTime &modifiedUtc = QDateTime());
    // AUTH TLS is answered 234 and the control connection encrypted with the
    // test certificate; PROT P and PROT C are answered 200. Without it AUTH
    // is refused and PROT answered 536.
    //
    // Once a session's "PROT P" has been answered with a 200 (by the default
    // answer or by one given with on()), every data connection of that
    // session is TLS with the same certificate: the server accepts it, waits
    // for the client's handshake and only then sends the payload, with the
    // same pauses and endings as in the clear. CloseData sends TLS's closing
    // alert before the TCP connection ends, so the client sees a clean end of
    // data; CloseEverything drops the connection without it. A 200 to
    // "PROT C" makes data plain again; any other answer leaves the level as
    // it was.
    void enableTls(TestCertificate::Kind certificate = TestCertificate::Kind::SelfSigned);
    // Protected data connections present this certificate instead, as a
    // server that hands data to another host would.
    void useDataCertificate(TestCertificate::Kind certificate);

    // Every command line received so far, in order.
    QStringList commands() const;
    // How many of them began with verb.
    int count(const QString &verb) const;
    // How many control connections it took so far; a greeting it keeps to
    // itself still counts.
    int sessions() const;
    // How many data connections completed a TLS handshake so far.
    int protectedDataConnections() const;

private:
    std::shared_ptr<ScriptedFtpScript> m_script;
    QThread *m_thread = nullptr;
    ScriptedFtpServerCore *m_core = nullptr;
    quint16 m_port = 0;
};
