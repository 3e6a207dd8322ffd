/*
 * Lets a screen reader read the painted status panel: panelFactory gives each VfdPanel widget a
 * VfdPanelAccessible, which builds a name, a description in sentences and a short value from the
 * panel's displayed getters. The helpers above each turn one part of that state into words, and
 * describe() joins them in a fixed order. The lamps become child interfaces, made and registered
 * in the constructor and deleted in the destructor.
 */
#include "panel/vfdpanelaccessible.h"

#include "panel/vfdlampaccessible.h"
#include "panel/vfdpanel.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

// Gives the free functions and the members one translation context, since the class has no
// Q_OBJECT and so no tr() of its own.
QString tr(const char *text)
{
    return QCoreApplication::translate("VfdPanelAccessible", text);
}

// Qt asks this factory with the class name of each object that needs an interface; it answers only
// for a widget named VfdPanel and returns null for anything else.
QAccessibleInterface *panelFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("VfdPanel") && object && object->isWidgetType())
        return new VfdPanelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

QString modeWord(PanelMode mode)
{
    switch (mode) {
    case PanelMode::Auto:
        return tr("AUTO");
    case PanelMode::Manual:
        return tr("MANUAL");
    case PanelMode::Off:
        break;
    }
    return tr("OFF");
}

// The connection as a sentence, with what came with it: the file being
// transferred, or why it failed.
QString connectionWords(ConnectionStatus state, const QString &detail)
{
    QString words;
    switch (state) {
    case ConnectionStatus::Connecting:
        words = tr("Connecting");
        break;
    case ConnectionStatus::Connected:
        words = tr("Connected");
        break;
    case ConnectionStatus::Transferring:
        words = tr("Transferring");
        break;
    case ConnectionStatus::Error:
        words = tr("Error");
        break;
    // Idle, and any status without its own case, reads as Offline, as the panel shows it.
    default:
        words = tr("Offline");
        break;
    }
    // E.g. Error with detail "Login incorrect" reads "Error: Login incorrect"; an empty detail
    // leaves just "Error".
    return detail.isEmpty() ? words : words + QStringLiteral(": ") + detail;
}

// Empty unless a run is on and a file is named. A negative fraction means no progress is known, so
// only the name is said; 0.375 reads as 38 percent, since qRound(37.5) rounds up.
QString fileWords(const VfdPanel *panel)
{
    if (!panel->displayedRunning() || panel->displayedCurrentFile().isEmpty())
        return QString();
    const double fraction = panel->displayedFileProgress();
    if (fraction < 0)
        return tr("File %1.").arg(panel->displayedCurrentFile());
    return tr("File %1, %2 percent done.").arg(panel->displayedCurrentFile()).arg(qRound(100 * fraction));
}

// The next run is said only outside mode Off. With no job and no last run nothing is added, so the
// result may be empty.
QString runWords(const VfdPanel *panel)
{
    QStringList words;
    if (panel->displayedNextRun().isValid() && panel->displayedMode() != PanelMode::Off)
        words.append(tr("Next run %1.").arg(QLocale().toString(panel->displayedNextRun(), QLocale::ShortFormat)));
    if (panel->displayedLastRun().isValid())
        words.append(tr("Last run %1: %2.")
                         .arg(QLocale().toString(panel->displayedLastRun(), QLocale::ShortFormat),
                              panel->displayedLastSummary()));
    else if (!panel->displayedJobName().isEmpty())
        words.append(tr("Never run."));
    return words.join(QLatin1Char(' '));
}

} // namespace

// The lamp children exist from the start, so child() and indexOfChild() hand out the same pointers
// every time.
VfdPanelAccessible::VfdPanelAccessible(QWidget *panel)
    : QAccessibleWidget(panel, QAccessible::StatusBar)
{
    const int count = int(lamps().size());
    for (int index = 0; index < count; ++index) {
        auto *lamp = new VfdLampAccessible(this, index);
        // The cache gives the lamps their ids; they go with the panel.
        QAccessible::registerAccessibleInterface(lamp);
        lampChildren.append(lamp);
    }
}

VfdPanelAccessible::~VfdPanelAccessible()
{
    // Deleting through the cache id drops each lamp from Qt's cache as well as freeing it.
    for (VfdLampAccessible *lamp : std::as_const(lampChildren))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(lamp));
}

void VfdPanelAccessible::install()
{
    // The static is initialised once, so the factory is installed once however often watch() calls
    // this.
    static const bool installed = [] {
        QAccessible::installFactory(panelFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

const VfdPanel *VfdPanelAccessible::panel() const
{
    // panelFactory builds this interface only for VfdPanel widgets, which makes the cast hold.
    return static_cast<const VfdPanel *>(widget());
}

QString VfdPanelAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return widget()->accessibleName().isEmpty() ? tr("Status panel") : widget()->accessibleName();
    case QAccessible::Description:
        return describe(panel());
    case QAccessible::Value:
        return valueOf(panel());
    default:
        return QAccessibleWidget::text(t);
    }
}

int VfdPanelAccessible::childCount() const
{
    return int(lampChildren.size());
}

QAccessibleInterface *VfdPanelAccessible::child(int index) const
{
    return index >= 0 && index < lampChildren.size() ? lampChildren.at(index) : nullptr;
}

int VfdPanelAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    for (int index = 0; index < lampChildren.size(); ++index) {
        if (lampChildren.at(index) == child)
            return index;
    }
    return -1;
}

// Built afresh on each call; the order sets each lamp's child index: 0 AUTO, 1 MANUAL, 2 OFF, 3
// ERROR, 4 the sync-mode label.
QList<VfdPanelAccessible::Lamp> VfdPanelAccessible::lamps() const
{
    const PanelMode mode = panel()->displayedMode();
    return {{tr("AUTO"), mode == PanelMode::Auto},
            {tr("MANUAL"), mode == PanelMode::Manual},
            {tr("OFF"), mode == PanelMode::Off},
            {tr("ERROR"), panel()->displayedConnectionState() == ConnectionStatus::Error},
            // The transfer mode's lamp is always lit.
            {panel()->displayedSyncModeLabel(), true}};
}

QString VfdPanelAccessible::describe(const VfdPanel *panel)
{
    QStringList sentences{tr("Mode %1.").arg(modeWord(panel->displayedMode()))};
    if (panel->displayedJobName().isEmpty()) {
        sentences.append(tr("No job."));
    } else {
        // Without a host the server part is just the protocol, giving e.g. "Job Photos, FTP,
        // Mirror."
        const QString server = panel->displayedHost().isEmpty()
                                   ? panel->displayedProtocol()
                                   : tr("%1 to %2").arg(panel->displayedProtocol(), panel->displayedHost());
        sentences.append(tr("Job %1, %2, %3.")
                             .arg(panel->displayedJobName(), server, panel->displayedSyncModeLabel()));
    }
    const QString connection = valueOf(panel);
    // A detail that already ends in a full stop gets no second one.
    sentences.append(connection.endsWith(QLatin1Char('.')) ? connection : connection + QLatin1Char('.'));
    for (const QString &more : {fileWords(panel), runWords(panel)}) {
        if (!more.isEmpty())
            sentences.append(more);
    }
    return sentences.join(QLatin1Char(' '));
}

// The connection sentence alone; the announcer compares it on every paint to decide on a
// value-change event.
QString VfdPanelAccessible::valueOf(const VfdPanel *panel)
{
    return connectionWords(panel->displayedConnectionState(), panel->displayedStatusDetail());
}
