/*
 * Turns what a run's connections report into Qt signals. Each public method holds one mutex while
 * it emits, so signals from several threads go out one at a time and in order. Transfer calls
 * update the shared TransferBoard, which decides what combined view, rate and run progress to
 * emit.
 */
#include "mirror/runevents.h"

RunEvents::RunEvents(QObject *parent)
    : QObject(parent)
{
}

// Takes no lock, so call it only while no connection is reporting.
void RunEvents::clear()
{
    m_board.clear();
}

void RunEvents::say(const QString &message, LogLevel level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    emit log(message, level);
}

void RunEvents::showStatus(ConnectionStatus status, const QString &detail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    emit statusChanged(status, detail);
}

void RunEvents::showRate(double bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    emit throughput(bytesPerSecond);
}

void RunEvents::plan(const PlannedChange &change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    emit planned(change);
}

void RunEvents::fileStarted(int connection, const RemoteEntry &entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TransferBoard::View shown = m_board.started(connection, entry.name, entry.size);
    emit progress(shown.file, shown.done, shown.total);
    emit statusChanged(ConnectionStatus::Transferring, shown.file);
    tellRunProgress(false);
}

void RunEvents::fileEnded(int connection, TransferBoard::Ending ending)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    TransferBoard::View shown;
    // Progress and status go out only when the board returns a view; rate and run progress are
    // checked either way.
    if (m_board.ended(connection, &shown, ending)) {
        emit progress(shown.file, shown.done, shown.total);
        emit statusChanged(ConnectionStatus::Transferring, shown.file);
    }
    double rate = 0;
    if (m_board.rateDue(true, &rate))
        emit throughput(rate);
    tellRunProgress(false);
}

void RunEvents::fileProgressed(int connection, qint64 received, qint64 total)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    TransferBoard::View shown;
    // The counts are the connection's own, not the board's view, and the file name is left empty.
    if (m_board.advanced(connection, received, &shown))
        emit progress(QString(), received, total);
    double rate = 0;
    if (m_board.rateDue(false, &rate))
        emit throughput(rate);
    tellRunProgress(false);
}

void RunEvents::downloadDecided(qint64 listedSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_board.decided(listedSize);
    tellRunProgress(false);
}

void RunEvents::walkFinished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_board.walkFinished();
    // True has the board send the final totals at once rather than when next due.
    tellRunProgress(true);
}

// Called with the lock held.
void RunEvents::tellRunProgress(bool now)
{
    RunProgress shown;
    if (m_board.runProgressDue(now, &shown))
        emit runProgress(shown);
}
