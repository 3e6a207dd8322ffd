/*
 * Presents one lamp of the status panel to accessibility clients as a childless indicator with no
 * QObject of its own. It keeps the panel's accessible interface and an index into its lamps()
 * list. On each query it reads the lamp's name and lit flag from there, so it holds no copies that
 * could go stale. text() and state() check isValid() before reading; lit() itself does not.
 */
#include "panel/vfdlampaccessible.h"

#include "panel/vfdpanelaccessible.h"

#include <QCoreApplication>

VfdLampAccessible::VfdLampAccessible(VfdPanelAccessible *panel, int index)
    : m_panel(panel)
    , m_index(index)
{
}

bool VfdLampAccessible::isValid() const
{
    // Invalid once the panel is, or once the lamp list has shrunk below this index.
    return m_panel->isValid() && m_index < m_panel->lamps().size();
}

QObject *VfdLampAccessible::object() const
{
    return nullptr;
}

QWindow *VfdLampAccessible::window() const
{
    return m_panel->window();
}

QAccessibleInterface *VfdLampAccessible::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface *VfdLampAccessible::parent() const
{
    return m_panel;
}

QAccessibleInterface *VfdLampAccessible::child(int) const
{
    return nullptr;
}

int VfdLampAccessible::childCount() const
{
    return 0;
}

int VfdLampAccessible::indexOfChild(const QAccessibleInterface *) const
{
    return -1;
}

QString VfdLampAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return QString();
    if (t == QAccessible::Name)
        return m_panel->lamps().at(m_index).name;
    if (t == QAccessible::Value)
        return lit() ? QCoreApplication::translate("VfdPanelAccessible", "lit")
                     : QCoreApplication::translate("VfdPanelAccessible", "off");
    return QString();
}

void VfdLampAccessible::setText(QAccessible::Text, const QString &)
{
    // The lamps show the panel's state; nobody sets them.
}

QRect VfdLampAccessible::rect() const
{
    // Painted, not laid out: the panel's place is the nearest a reader gets.
    return m_panel->rect();
}

QAccessible::Role VfdLampAccessible::role() const
{
    return QAccessible::Indicator;
}

QAccessible::State VfdLampAccessible::state() const
{
    QAccessible::State state;
    state.readOnly = true;
    state.checkable = true;
    // Checked follows lit, and is false when the lamp is no longer valid.
    state.checked = isValid() && lit();
    return state;
}

bool VfdLampAccessible::lit() const
{
    return m_panel->lamps().at(m_index).lit;
}
