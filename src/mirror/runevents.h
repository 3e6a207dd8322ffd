#pragma once

#include "mirror/transferboard.h"
#include "model/connectionstatus.h"
#include "model/loglevel.h"
#include "model/plannedchange.h"
#include "remote/remoteentry.h"

#include <QObject>
#include <QString>

#include <mutex>

// What a run tells while it works. A run's connections work on threads of
// their own: everything goes out one at a time, in the order it was told,
// and the transfers of several connections are shown as one (TransferBoard).
class RunEvents : public QObject
{
    Q_OBJECT

public:
    explicit RunEvents(QObject *parent = nullptr);

    // A new run: no transfer in flight.
    void clear();

    void say(const QString &message, LogLevel level);
    void showStatus(ConnectionStatus status, const QString &detail);
    void showRate(double bytesPerSecond);
    void plan(const PlannedChange &change);
    void fileStarted(int connection, const RemoteEntry &entry);
    void fileEnded(int connection, TransferBoard::Ending ending = TransferBoard::Ending::Downloaded);
    void fileProgressed(int connection, qint64 received, qint64 total);
    // The walk decided to download a file of this listed size.
    void downloadDecided(qint64 listedSize);
    // The walk has decided everything: the run's totals are final.
    void walkFinished();

signals:
    void log(QString message, LogLevel level);
    void progress(QString currentFile, qint64 done, qint64 total);
    void runProgress(RunProgress progress);
    void statusChanged(ConnectionStatus status, QString detail);
    void throughput(double bytesPerSecond);
    void planned(PlannedChange change);

private:
    void tellRunProgress(bool now);

    std::mutex m_mutex;
    TransferBoard m_board;
};
