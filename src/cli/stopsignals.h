#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main thread: the handler
// only writes a byte to a pipe, which is all a signal handler may safely do.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    // The name of the signal that arrived ("SIGTERM", "SIGINT").
    void stopRequested(const QString &signalName);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
