#pragma once

#include <QAccessible>
#include <QObject>
#include <QString>

class VfdPanel;

// Tells screen readers when what the status panel says has changed. The
// panel repaints after every change, so its paint events are the moment to
// look; a reader hears only a text that really changed.
class VfdPanelAnnouncer : public QObject
{
    Q_OBJECT

public:
    // Watches the panel for as long as it lives; the panel owns the watcher.
    static VfdPanelAnnouncer *watch(VfdPanel *panel);

signals:
    // After each event sent to assistive technology (which hears nothing
    // while none is active): what changed, and how it reads now.
    void announced(QAccessible::Event change, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit VfdPanelAnnouncer(VfdPanel *panel);
    void announceChanges();

    VfdPanel *m_panel;
    QString m_description;
    QString m_value;
};
