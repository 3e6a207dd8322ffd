#pragma once

#include <QAccessibleWidget>
#include <QList>
#include <QString>

class VfdPanel;
class VfdLampAccessible;

// What a screen reader hears of the painted status panel: its state in
// words (mode, job, connection, current file, next and last run) and one
// child for each of its lamps, lit or off.
class VfdPanelAccessible : public QAccessibleWidget
{
public:
    // A lamp as the panel shows it.
    struct Lamp
    {
        QString name;
        bool lit = false;
    };

    explicit VfdPanelAccessible(QWidget *panel);
    ~VfdPanelAccessible() override;

    // Makes every status panel made from now on answer through this class.
    static void install();

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

    QList<Lamp> lamps() const;

    // The panel's state in sentences, and in a few words.
    static QString describe(const VfdPanel *panel);
    static QString valueOf(const VfdPanel *panel);

private:
    const VfdPanel *panel() const;

    QList<VfdLampAccessible *> lampChildren;
};
