/*
 * Watches the panel's paint events and compares its accessible value and description with the
 * texts last announced, sending a Qt accessibility event and the announced signal only for a text
 * that changed. watch() installs the accessibility factory before creating the watcher as the
 * panel's child. The constructor records the starting texts, so the state at that moment is never
 * announced.
 */
#include "panel/vfdpanelannouncer.h"

#include "panel/vfdpanel.h"
#include "panel/vfdpanelaccessible.h"

#include <QAccessible>
#include <QEvent>

VfdPanelAnnouncer::VfdPanelAnnouncer(VfdPanel *panel)
    : QObject(panel)
    , m_panel(panel)
    , m_description(VfdPanelAccessible::describe(panel))
    , m_value(VfdPanelAccessible::valueOf(panel))
{
    panel->installEventFilter(this);
}

VfdPanelAnnouncer *VfdPanelAnnouncer::watch(VfdPanel *panel)
{
    VfdPanelAccessible::install();
    return new VfdPanelAnnouncer(panel);
}

bool VfdPanelAnnouncer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::Paint)
        announceChanges();
    // The event is passed on, so the panel still paints.
    return QObject::eventFilter(watched, event);
}

void VfdPanelAnnouncer::announceChanges()
{
    // The clock repaints twice a second; most paints change nothing said.
    const QString value = VfdPanelAccessible::valueOf(m_panel);
    // The stored text is replaced only after its event is sent, so the next paint compares with
    // what was announced.
    if (value != m_value) {
        QAccessibleValueChangeEvent changed(m_panel, value);
        QAccessible::updateAccessibility(&changed);
        m_value = value;
        emit announced(QAccessible::ValueChanged, value);
    }
    const QString description = VfdPanelAccessible::describe(m_panel);
    if (description != m_description) {
        QAccessibleEvent changed(m_panel, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
        m_description = description;
        emit announced(QAccessible::DescriptionChanged, description);
    }
}
