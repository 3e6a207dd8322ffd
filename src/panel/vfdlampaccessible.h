#pragma once

#include <QAccessibleInterface>

class VfdPanelAccessible;

// One lamp of the status panel for a screen reader: its name, and whether it
// is lit, as a checked state and as the value "lit" or "off".
class VfdLampAccessible : public QAccessibleInterface
{
public:
    VfdLampAccessible(VfdPanelAccessible *panel, int index);

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

private:
    bool lit() const;

    VfdPanelAccessible *m_panel;
    int m_index;
};
