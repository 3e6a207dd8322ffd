#pragma once

#include "model/connectionstatus.h"
#include "panel/panelmode.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;
class QTimer;

// The status display at the top of the main window, painted in the style of a
// vacuum-fluorescent display: countdown or elapsed clock, transfer meter, mode
// lamps, today's runs and a status line.
//
// A pure view: the owner pushes every value in through the setters, and
// everything that depends on the time of day is worked out when painting. A
// 500 ms timer repaints continuously so the clock runs and the colon blinks.
class VfdPanel : public QWidget
{
    Q_OBJECT

public:
    // Where the panel reads the current date and time.
    using Clock = std::function<QDateTime()>;

    explicit VfdPanel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setMode(PanelMode newMode);
    // The worker's status and the text that came with it. A status the panel
    // has no lamp for shows as offline.
    void setConnectionState(ConnectionStatus state, const QString &detail);
    void setHost(const QString &newHost);
    // "FTP" or "FTPS", shown before the connection state.
    void setProtocol(const QString &newProtocol);
    void setJobName(const QString &name);
    void setSyncModeLabel(const QString &label);
    void setCurrentFile(const QString &path);
    // Fraction 0..1 of the current file; negative when there is none.
    void setFileProgress(double fraction);
    void setRate(double bytesPerSecond);
    // How far the current file and the run have come, as one line each
    // ("12.4 MB of 64.0 MB · 19% · 2 min 10 s left"); empty when not known.
    void setFileProgressText(const QString &text);
    void setRunProgressText(const QString &text);
    // Invalid when the job on display has no next run.
    void setNextRun(const QDateTime &when);
    void setLastRun(const QDateTime &when, const QString &summary);
    // What the connection line says instead of OFFLINE while nothing runs,
    // for a job whose last run must not pass for a clean one ("STOPPED") or
    // whose run waits for the user; empty: OFFLINE.
    void setIdleNote(const QString &note);
    void setRunning(bool isRunning);
    // Marks the half hour of `when` on the day strip if it is today.
    void recordRun(const QDateTime &when);

    // Replaces the system clock, so the countdown, the elapsed time and
    // "today" can be shown for a chosen moment. An empty function restores
    // the system clock.
    void setClock(Clock clock);

    // What the panel was last told, for its owner's tests.
    PanelMode displayedMode() const { return mode; }
    ConnectionStatus displayedConnectionState() const { return connState; }
    QString displayedStatusDetail() const { return statusDetail; }
    QString displayedJobName() const { return jobName; }
    QString displayedHost() const { return host; }
    QString displayedProtocol() const { return protocol; }
    QString displayedSyncModeLabel() const { return syncModeLabel; }
    QString displayedCurrentFile() const { return currentFile; }
    double displayedFileProgress() const { return fileProgress; }
    double displayedRate() const { return rate; }
    QString displayedFileProgressText() const { return fileProgressText; }
    QString displayedRunProgressText() const { return runProgressText; }
    QDateTime displayedNextRun() const { return nextRun; }
    QDateTime displayedLastRun() const { return lastRun; }
    QString displayedLastSummary() const { return lastSummary; }
    QString displayedIdleNote() const { return idleNote; }
    bool displayedRunning() const { return running; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QDateTime currentDateTime() const;
    void onBlinkTimeout();

    void drawFrame(QPainter &painter) const;
    void drawClock(QPainter &painter, const QRectF &region, const QDateTime &now) const;
    void drawTransferMeter(QPainter &painter, const QRectF &region) const;
    void drawProgressLines(QPainter &painter, const QRectF &region) const;
    void drawModeLine(QPainter &painter, const QRectF &region) const;
    void drawDayStrip(QPainter &painter, const QRectF &region, const QDateTime &now) const;
    void drawStatusLine(QPainter &painter, const QRectF &region) const;

    // Seconds the clock shows, or -1 when it shows dashes.
    qint64 clockSeconds(const QDateTime &now) const;
    QString statusLeftText() const;
    QString statusRightText() const;

    PanelMode mode = PanelMode::Off;
    ConnectionStatus connState = ConnectionStatus::Idle;
    QString statusDetail;
    QString host;
    QString protocol = QStringLiteral("FTP");
    QString jobName;
    QString syncModeLabel;
    QString currentFile;
    QString lastSummary;
    QString idleNote;
    QString fileProgressText;
    QString runProgressText;
    QDateTime nextRun;
    QDateTime lastRun;
    QDateTime runStart;
    double fileProgress = -1.0;
    double rate = 0.0;
    bool running = false;
    bool blinkOn = true;
    QList<QDateTime> runHistory;
    QTimer *blinkTimer = nullptr;
    Clock clock;
};
