#pragma once

#include "model/certificatetrust.h"
#include "model/remoteprotocol.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// What is transferred. The numbers are the ones the settings file holds.
// A value read from the file that this version does not know is kept as it
// is and taken for NewAndChanged wherever the mode is used.
enum class SyncMode : int {
    NewAndChanged = 0,
    NewOnly = 1,
    FullSync = 2,
};

// How a local file is judged current. The numbers are the ones the settings
// file holds; an unknown value is taken for SizeAndTime.
enum class CompareBy : int {
    SizeAndTime = 0,
    SizeOnly = 1,
    TimeOnly = 2,
};

// The words a person writes for the modes (settings file, command line):
// new-and-changed, new-only, full; size-and-time, size, time. Reading
// ignores case and surrounding spaces; nothing when the text names no mode.
// A mode without a name (a number another version stored) gives "".
QString syncModeName(SyncMode mode);
std::optional<SyncMode> syncModeFromName(const QString &name);
QString compareByName(CompareBy compareBy);
std::optional<CompareBy> compareByFromName(const QString &name);

// How long a job waits for a silent server, in seconds.
constexpr int kMinTimeoutSeconds = 1;
constexpr int kMaxTimeoutSeconds = 3600;
// The highest rate limit, in KB/s: about 1 GB/s, anything above is no limit
// worth having.
constexpr int kMaxLimitKBps = 1000000;

// How many connections a run may download over at once.
constexpr int kMinParallelDownloads = 1;
constexpr int kMaxParallelDownloads = 8;
constexpr int kDefaultParallelDownloads = 4;

// Connection and transfer settings of one job; the payload the worker receives.
struct MirrorConfig
{
    bool usesTls() const { return ::usesTls(protocol); }
    QString host;
    quint16 port = 21;
    QString user;
    QString password; // plain text in memory; obfuscated only in the settings file
    // SFTP: a private key file to log in with; its passphrase is the password.
    QString keyFile;
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    // The fingerprint stored with the job is kept; how unknown certificates
    // are met, and pinning only, are chosen for each run and never stored.
    CertificateTrust certificateTrust;
    int timeoutMs = 30000;
    QString remoteDir = QStringLiteral("/");
    QString localDir;
    SyncMode syncMode = SyncMode::NewAndChanged;
    CompareBy compareBy = CompareBy::SizeAndTime;
    bool deleteExtraneous = false;
    bool recursive = true;
    QStringList excludes;
    int limitKBps = 0; // download rate over all the run's connections, in KB/s; 0: no limit
    // Files are downloaded over this many logged-in connections at once.
    int parallelDownloads = kDefaultParallelDownloads;
    // Where the job keeps, between runs, the file times a LIST server gave
    // (see ListingMemory); chosen for each run, never stored. Empty: nowhere.
    QString listingMemoryFile;
    // The run takes the local folder where it leads now, also when that is
    // another place than at the last run; chosen for each run, never stored.
    bool acceptMovedLocalFolder = false;
    // The job's name, for telling another run which run holds the local
    // folder; chosen for each run, never stored. Empty: a run without a job.
    QString jobName;
};

Q_DECLARE_METATYPE(MirrorConfig)

// Short label of the transfer mode, with " + PRUNE" when pruning is on.
QString transferLabel(const MirrorConfig &config);

// "host", "host:port" or "user@host[:port]"; the port only when it is not
// the protocol's own.
QString serverLabel(const MirrorConfig &config);
// The host as written where a port may follow: an IPv6 address in brackets,
// once, whether or not the user typed them.
QString bracketedHost(const QString &host);

// "FTP" or "FTPS".
QString protocolLabel(const MirrorConfig &config);

// The job's remote folder as an address: "ftp://host/path" or "ftps://host/path".
QString remoteUrl(const MirrorConfig &config);
