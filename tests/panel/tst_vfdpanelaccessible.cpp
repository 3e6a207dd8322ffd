// What a screen reader learns of the painted status panel, and when.

#include "panel/vfdpanel.h"
#include "panel/vfdpanelaccessible.h"
#include "panel/vfdpanelannouncer.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One accessible child of the panel as the tests read it: its accessible name and whether its
// checked state is set.
struct LampState
{
    QString name;
    bool lit;
};

// Walks the panel's accessible children in index order and returns each lamp's name and lit flag.
// It returns an empty list as soon as a child is null, its Value text disagrees with its checked
// state ("lit" when checked, "off" otherwise), or it does not lead back to the panel at the same
// index, so a size check by the caller also catches a broken tree.
QList<LampState> lampsOf(QAccessibleInterface *panel)
{
    QList<LampState> lamps;
    for (int i = 0; i < panel->childCount(); ++i) {
        QAccessibleInterface *lamp = panel->child(i);
        if (!lamp)
            return {};
        const bool checked = lamp->state().checked;
        // The value says what the state says.
        if (lamp->text(QAccessible::Value) != (checked ? QLatin1String("lit") : QLatin1String("off")))
            return {};
        // Parent and index must match both ways, so moving up from a lamp and back down lands on
        // the same lamp.
        if (lamp->parent() != panel || panel->indexOfChild(lamp) != i)
            return {};
        lamps.append({lamp->text(QAccessible::Name), checked});
    }
    return lamps;
}

} // namespace

Q_DECLARE_METATYPE(PanelMode)

class TestVfdPanelAccessible : public QObject
{
    Q_OBJECT

private slots:
    void statesInWords_data();
    void statesInWords();
    void changesAreAnnouncedOnce();
};

// Each row sets one panel state and gives the exact Value text, phrases that must each appear
// somewhere in the Description, and the names of the lit lamps in child order.
void TestVfdPanelAccessible::statesInWords_data()
{
    QTest::addColumn<PanelMode>("mode");
    QTest::addColumn<ConnectionStatus>("state");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("progress");
    QTest::addColumn<bool>("withLastRun");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("litLamps");

    QTest::newRow("idle, off, never run")
        << PanelMode::Off << ConnectionStatus::Idle << QString() << false << QString() << -1.0 << false
        << "Offline" << QStringList{"Mode OFF.", "Job PHOTOS, FTPS to ftp.example.org, NEW + CHANGED.", "Never run."}
        << QStringList{"OFF", "NEW + CHANGED"};
    // The times after "Next run " and "Last run " come from the clock at test time, so only these
    // prefixes are checked.
    QTest::newRow("failed in auto")
        << PanelMode::Auto << ConnectionStatus::Error << "Login rejected by the server: 530 Login incorrect."
        << false << QString() << -1.0 << true << "Error: Login rejected by the server: 530 Login incorrect."
        << QStringList{"Mode AUTO.", "Error: Login rejected by the server: 530 Login incorrect.", "Next run ",
                       "Last run ", ": FAILED · LOGIN REJECTED"}
        << QStringList{"AUTO", "ERROR", "NEW + CHANGED"};
    // A file progress of 0.42 must be read out as 42 percent.
    QTest::newRow("transferring by hand")
        << PanelMode::Manual << ConnectionStatus::Transferring << "/pub/BIG.BIN" << true << "/pub/BIG.BIN" << 0.42
        << true << "Transferring: /pub/BIG.BIN" << QStringList{"Mode MANUAL.", "File /pub/BIG.BIN, 42 percent done."}
        << QStringList{"MANUAL", "NEW + CHANGED"};
    QTest::newRow("connecting")
        << PanelMode::Manual << ConnectionStatus::Connecting << QString() << true << QString() << -1.0 << false
        << "Connecting" << QStringList{"Mode MANUAL.", "Connecting."} << QStringList{"MANUAL", "NEW + CHANGED"};
}

// Sets up a panel for the row's state, then reads it only through its accessible interface, the
// way a screen reader does.
void TestVfdPanelAccessible::statesInWords()
{
    QFETCH(PanelMode, mode);
    QFETCH(ConnectionStatus, state);
    QFETCH(QString, detail);
    QFETCH(bool, running);
    QFETCH(QString, file);
    QFETCH(double, progress);
    QFETCH(bool, withLastRun);
    QFETCH(QString, value);
    QFETCH(QStringList, said);
    QFETCH(QStringList, litLamps);

    VfdPanel panel;
    VfdPanelAnnouncer::watch(&panel);
    panel.setJobName(QStringLiteral("Photos"));
    panel.setProtocol(QStringLiteral("FTPS"));
    panel.setHost(QStringLiteral("ftp.example.org"));
    panel.setSyncModeLabel(QStringLiteral("new + changed"));
    panel.setMode(mode);
    // Every row sets a next run one hour ahead; for the Off row the check below proves the
    // description leaves it out.
    panel.setNextRun(QDateTime::currentDateTime().addSecs(3600));
    if (withLastRun)
        panel.setLastRun(QDateTime::currentDateTime().addSecs(-60),
                         QStringLiteral("FAILED · Login rejected by the server"));
    panel.setRunning(running);
    panel.setCurrentFile(file);
    panel.setFileProgress(progress);
    panel.setConnectionState(state, detail);

    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(&panel);
    QVERIFY(reader);
    // The interface must be the panel's own accessible class, not a generic one.
    QVERIFY(dynamic_cast<VfdPanelAccessible *>(reader));
    QCOMPARE(reader->text(QAccessible::Name), QStringLiteral("Status panel"));
    QCOMPARE(reader->text(QAccessible::Value), value);
    const QString description = reader->text(QAccessible::Description);
    for (const QString &words : said)
        QVERIFY2(description.contains(words), qPrintable(description + QStringLiteral("  lacks  ") + words));
    if (mode == PanelMode::Off)
        QVERIFY2(!description.contains(QLatin1String("Next run")), qPrintable(description));

    QStringList lit;
    const QList<LampState> lamps = lampsOf(reader);
    // Always five lamps; a shorter list also means lampsOf rejected the tree.
    QCOMPARE(lamps.size(), 5);
    for (const LampState &lamp : lamps) {
        QVERIFY(!lamp.name.isEmpty());
        if (lamp.lit)
            lit.append(lamp.name);
    }
    // The comparison is in child order, so each row also fixes the order of the lamps.
    QCOMPARE(lit, litLamps);
}

// A spy records every announcement, whose first argument is the event type and second the text.
// One change of state must give exactly one ValueChanged and one DescriptionChanged, each carrying
// the text the interface then returns, and nothing may be announced when nothing said has changed.
void TestVfdPanelAccessible::changesAreAnnouncedOnce()
{
    VfdPanel panel;
    VfdPanelAnnouncer *announcer = VfdPanelAnnouncer::watch(&panel);
    QSignalSpy announced(announcer, &VfdPanelAnnouncer::announced);
    // Picks the recorded calls of one event type and returns their texts in the order they were
    // emitted.
    const auto changes = [&announced](QAccessible::Event type) {
        QStringList texts;
        for (const QList<QVariant> &each : std::as_const(announced)) {
            if (each.at(0).value<QAccessible::Event>() == type)
                texts.append(each.at(1).toString());
        }
        return texts;
    };
    panel.setJobName(QStringLiteral("Photos"));
    // Shown and exposed, so that repaint paints a real window.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(&panel);
    QVERIFY(reader);
    QCOMPARE(reader->text(QAccessible::Value), QStringLiteral("Offline"));
    panel.repaint();
    // Clearing after the first paint leaves only what later changes announce, not the panel's
    // starting texts.
    announced.clear();

    panel.setConnectionState(ConnectionStatus::Error, QStringLiteral("530 Login incorrect."));
    // Announcements are checked only after a repaint, so the test allows them to be made when the
    // panel paints.
    panel.repaint();
    QCOMPARE(reader->text(QAccessible::Value), QStringLiteral("Error: 530 Login incorrect."));
    QCOMPARE(changes(QAccessible::ValueChanged), QStringList{reader->text(QAccessible::Value)});
    QCOMPARE(changes(QAccessible::DescriptionChanged), QStringList{reader->text(QAccessible::Description)});
    // Lamp index 3 must be lit once the state is Error.
    QVERIFY(lampsOf(reader).at(3).lit);

    // Repaints that change nothing said stay silent, as does the same state
    // told again.
    announced.clear();
    panel.setConnectionState(ConnectionStatus::Error, QStringLiteral("530 Login incorrect."));
    panel.repaint();
    panel.repaint();
    QCOMPARE(announced.size(), 0);

    // Only the description changes when the job does.
    panel.setJobName(QStringLiteral("Music"));
    panel.repaint();
    QCOMPARE(changes(QAccessible::ValueChanged), QStringList());
    QCOMPARE(changes(QAccessible::DescriptionChanged).size(), 1);
    // The job name is read out in capitals, as "Photos" becomes "PHOTOS" in the data rows.
    QVERIFY(changes(QAccessible::DescriptionChanged).constFirst().contains(QLatin1String("Job MUSIC")));
}

QTEST_MAIN(TestVfdPanelAccessible)
#include "tst_vfdpanelaccessible.moc"
