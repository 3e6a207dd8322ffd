#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One window per user and settings file: a second start of the program asks
// the running one to come forward and ends. The running one listens on a
// local socket named after the user and the settings file.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &settingsFile, QObject *parent = nullptr);

    // Asks a running instance to come forward; true when one answered.
    bool askRunningInstance(int timeoutMs = 2000);
    // Starts listening for later instances; false when the socket cannot be
    // made (the program then simply runs without this guard).
    bool listen();
    QString serverName() const { return m_name; }

signals:
    void activationRequested();

private:
    void onNewConnection();

    QString m_name;
    QLocalServer *m_server = nullptr;
};
