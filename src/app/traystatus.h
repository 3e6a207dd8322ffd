#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QWidget;

// What the tray icon shows: the tool tip, and whether a run failed since the
// user last looked at the window. Kept whether or not the desktop has a
// tray, so that the window's state is the same either way.
class TrayStatus : public QObject
{
    Q_OBJECT

public:
    // The error shows until `window` is next activated.
    explicit TrayStatus(QWidget *window);

    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString &toolTip);

    bool showsError() const { return m_error; }
    void setError(bool error);

    // The application icon, with a red badge while an error shows.
    QIcon icon() const { return m_error ? m_errorIcon : m_normalIcon; }

    // `icon` with a red dot painted over its lower right corner.
    static QIcon withErrorBadge(const QIcon &icon);

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QIcon m_normalIcon;
    QIcon m_errorIcon;
    QString m_toolTip;
    bool m_error = false;
};
