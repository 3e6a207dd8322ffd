#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// What is transferred. Stored and passed as a plain int.
enum SyncMode : int {
    NewAndChanged = 0,
    NewOnly = 1,
    FullSync = 2,
};

// How a local file is judged current. Stored and passed as a plain int.
enum CompareBy : int {
    SizeAndTime = 0,
    SizeOnly = 1,
    TimeOnly = 2,
};

// Connection and transfer settings of one job; the payload the worker receives.
struct MirrorConfig
{
    QString host;
    quint16 port = 21;
    QString user;
    QString password; // plain text in memory; obfuscated only in the settings file
    bool useTls = false;
    bool ignoreTlsErrors = true;
    int timeoutMs = 30000;
    QString remoteDir = QStringLiteral("/");
    QString localDir;
    int syncMode = NewAndChanged;
    int compareBy = SizeAndTime;
    bool deleteExtraneous = false;
    bool recursive = true;
    QStringList excludes;
};

Q_DECLARE_METATYPE(MirrorConfig)

// Short label of the transfer mode, with " + PRUNE" when pruning is on.
QString transferLabel(const MirrorConfig &config);

// "host", "host:port" or "user@host[:port]"; the port only when it is not 21.
QString serverLabel(const MirrorConfig &config);
