/*
 * Paints the status panel: a rounded case and glass, a clock, a transfer meter, a line of mode
 * lamps, a strip of the day's half-hours and a status line. Each sits in a rectangle that
 * regionsFor derives from the widget's size. The setters only store state, upper-casing some
 * texts, and call update(). paintEvent reads the current time once and hands it to both the clock
 * and the day strip. A 500 ms timer flips blinkOn and repaints, which blinks the clock's colons
 * during a run and keeps its seconds moving.
 */
#include "panel/vfdpanel.h"

#include "model/mirrorconfig.h"
#include "panel/vfdprimitives.h"
#include "panel/vfdstyle.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QTimer>

#include <array>
#include <cmath>

using namespace VfdPrimitives;

namespace {

constexpr int blinkIntervalMs = 500;
constexpr int maxRunHistory = 400;
// 99:59:59, the most the six digit cells can show.
constexpr qint64 maxClockSeconds = 359999;
constexpr int halfHoursPerDay = 48;
constexpr int maxFileNameLength = 44;
// A file name over 44 characters becomes its first 41 plus "…", 42 in all.
constexpr int cutFileNameLength = 41;
constexpr int maxDetailLength = 46;

struct Regions
{
    QRectF clock;
    QRectF transferMeter;
    QRectF modeLine;
    QRectF dayStrip;
    QRectF statusLine;
};

QRectF glassRect(const QSize &size)
{
    return QRectF(6.5, 6.5, size.width() - 13, size.height() - 13);
}

Regions regionsFor(const QSize &size)
{
    const QRectF glass = glassRect(size);
    const qreal ox = glass.x() + 12;
    const qreal oy = glass.y() + 8;
    const qreal contentWidth = glass.width() - 24;
    // The clock column takes 44% of the content width but never more than 320. At the 740-pixel
    // hint the content is 703 wide, the column 309.32, the clock 301.32 and the meter 385.68.
    const qreal leftColumn = qMin(320.0, 0.44 * contentWidth);

    Regions regions;
    // Rows stack down from oy: clock and meter share the first 84 pixels, then the mode line sits
    // at 86, the day strip at 114 and the status line at 148, ending at 164, inside the glass at
    // the fixed height of 204.
    regions.clock = QRectF(ox, oy, leftColumn - 8, 84);
    regions.transferMeter = QRectF(ox + leftColumn + 8, oy, contentWidth - leftColumn - 8, 84);
    regions.modeLine = QRectF(ox, oy + 86, contentWidth, 24);
    regions.dayStrip = QRectF(ox, oy + 114, contentWidth, 32);
    regions.statusLine = QRectF(ox, oy + 148, contentWidth, 16);
    return regions;
}

// A status the panel does not know, made from a number somewhere, is shown
// as offline.
ConnectionStatus shownState(ConnectionStatus state)
{
    // Relies on the enum's order: anything from Connecting to Error is kept, and everything else,
    // Idle included, becomes Idle, which the switches below read as offline and dim.
    const bool known = state >= ConnectionStatus::Connecting && state <= ConnectionStatus::Error;
    return known ? state : ConnectionStatus::Idle;
}

QString stateWord(ConnectionStatus state)
{
    switch (shownState(state)) {
    case ConnectionStatus::Connecting:
        return VfdPanel::tr("CONNECTING");
    case ConnectionStatus::Connected:
        return VfdPanel::tr("CONNECTED");
    case ConnectionStatus::Transferring:
        return VfdPanel::tr("TRANSFERRING");
    case ConnectionStatus::Error:
        return VfdPanel::tr("ERROR");
    default:
        return VfdPanel::tr("OFFLINE");
    }
}

QColor stateColour(ConnectionStatus state)
{
    switch (shownState(state)) {
    case ConnectionStatus::Connecting:
        return VfdStyle::amber;
    case ConnectionStatus::Connected:
    case ConnectionStatus::Transferring:
        return VfdStyle::bright;
    case ConnectionStatus::Error:
        return VfdStyle::alarm;
    default:
        return VfdStyle::dim;
    }
}

// Logarithmic, a quarter of the bar per decade from 1 KB/s up to the full
// scale of 10000 KB/s. Slow transfers keep a small positive value, which
// lights nothing yet but is not the "no rate" of a stopped transfer.
double rateBarValue(double bytesPerSecond)
{
    // Zero, negative and NaN rates all fail this test, since any comparison with NaN is false, and
    // give -1.
    if (!(bytesPerSecond > 0))
        return -1;
    const double kilobytes = bytesPerSecond / 1024;
    if (kilobytes <= 1)
        return 0.02;
    // E.g. 100 KB/s gives 0.25 × 2 = 0.5 and 10000 KB/s gives the full 1.0; anything faster is
    // held at 1.0.
    return qBound(0.02, 0.25 * std::log10(kilobytes), 1.0);
}

int halfHourIndex(const QTime &time)
{
    // 09:45 gives 2 × 9 + 1 = 19 and 23:59 gives 47; an invalid time, whose hour is -1, is held at
    // cell 0.
    return qBound(0, 2 * time.hour() + (time.minute() >= 30 ? 1 : 0), halfHoursPerDay - 1);
}

// Whether the line's left text already says the detail: the file being
// transferred, a failed run's reason. A cut detail or left text still
// matches by its start.
bool saysAlready(const QString &left, const QString &detail)
{
    constexpr int compared = 24;
    QString start = detail.trimmed().toUpper();
    if (start.endsWith(QStringLiteral("…")))
        start.chop(1);
    // The left texts passed in are upper-case, hence toUpper here. An empty detail never counts as
    // said, and only its first 24 characters must appear, so a long error cut differently on each
    // side still matches.
    return !start.isEmpty() && left.contains(start.left(compared));
}

QString formatLocal(const QDateTime &when, const QString &format)
{
    // English day names whatever the user's locale.
    return QLocale::c().toString(when.toLocalTime(), format);
}

} // namespace

VfdPanel::VfdPanel(QWidget *parent)
    : QWidget(parent)
    , syncModeLabel(transferLabel(MirrorConfig()).toUpper())
    , blinkTimer(new QTimer(this))
{
    // The corners outside the rounded case show whatever lies behind.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A fixed vertical policy keeps the height at sizeHint's 204, the height the regions are laid
    // out for.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    blinkTimer->setInterval(blinkIntervalMs);
    connect(blinkTimer, &QTimer::timeout, this, &VfdPanel::onBlinkTimeout);
    // The timer runs whether or not a run is going; its repaint also moves the countdown on.
    blinkTimer->start();
}

QSize VfdPanel::sizeHint() const
{
    return QSize(740, 204);
}

QSize VfdPanel::minimumSizeHint() const
{
    return QSize(620, 204);
}

void VfdPanel::setMode(PanelMode newMode)
{
    mode = newMode;
    update();
}

void VfdPanel::setConnectionState(ConnectionStatus state, const QString &detail)
{
    connState = state;
    statusDetail = detail;
    update();
}

void VfdPanel::setHost(const QString &newHost)
{
    host = newHost;
    update();
}

void VfdPanel::setProtocol(const QString &newProtocol)
{
    protocol = newProtocol;
    update();
}

void VfdPanel::setJobName(const QString &name)
{
    // Stored upper-case; the host, file and progress texts are upper-cased only when drawn.
    jobName = name.toUpper();
    update();
}

void VfdPanel::setSyncModeLabel(const QString &label)
{
    syncModeLabel = label.toUpper();
    update();
}

void VfdPanel::setCurrentFile(const QString &path)
{
    currentFile = path;
    update();
}

void VfdPanel::setFileProgress(double fraction)
{
    fileProgress = fraction;
    update();
}

void VfdPanel::setRate(double bytesPerSecond)
{
    rate = bytesPerSecond;
    update();
}

void VfdPanel::setFileProgressText(const QString &text)
{
    fileProgressText = text;
    update();
}

void VfdPanel::setRunProgressText(const QString &text)
{
    runProgressText = text;
    update();
}

void VfdPanel::setNextRun(const QDateTime &when)
{
    nextRun = when;
    update();
}

void VfdPanel::setLastRun(const QDateTime &when, const QString &summary)
{
    lastRun = when;
    lastSummary = summary.toUpper();
    update();
}

void VfdPanel::setIdleNote(const QString &note)
{
    idleNote = note.toUpper();
    update();
}

void VfdPanel::setRunning(bool isRunning)
{
    if (isRunning) {
        // A second start report during the same run keeps the first start time.
        if (!running) {
            // Taken from currentDateTime, so a clock set by setClock governs the elapsed time as
            // well.
            runStart = currentDateTime();
            running = true;
        }
    } else {
        running = false;
        // Ending a run clears what described it: a rate of 0 makes the meter read "---" with a
        // rate bar value of -1, and the empty progress texts drop their lines.
        rate = 0.0;
        fileProgress = -1.0;
        currentFile.clear();
        fileProgressText.clear();
        runProgressText.clear();
    }
    update();
}

void VfdPanel::recordRun(const QDateTime &when)
{
    runHistory.append(when);
    while (runHistory.size() > maxRunHistory)
        runHistory.removeFirst();
    update();
}

void VfdPanel::setClock(Clock newClock)
{
    clock = std::move(newClock);
    update();
}

QDateTime VfdPanel::currentDateTime() const
{
    return clock ? clock() : QDateTime::currentDateTime();
}

void VfdPanel::onBlinkTimeout()
{
    blinkOn = !blinkOn;
    update();
}

void VfdPanel::paintEvent(QPaintEvent *)
{
    // One reading of the clock per paint, so every region agrees on "now".
    const QDateTime now = currentDateTime().toLocalTime();
    // The regions are worked out anew on each paint from the current size, so a resize needs
    // nothing more.
    const Regions regions = regionsFor(size());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawFrame(painter);
    drawClock(painter, regions.clock, now);
    drawTransferMeter(painter, regions.transferMeter);
    drawModeLine(painter, regions.modeLine);
    drawDayStrip(painter, regions.dayStrip, now);
    drawStatusLine(painter, regions.statusLine);
}

void VfdPanel::drawFrame(QPainter &painter) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(VfdStyle::caseColour);
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 4, 4);

    painter.setPen(hairline(VfdStyle::bezel));
    painter.setBrush(VfdStyle::glass);
    painter.drawRoundedRect(glassRect(size()), 3, 3);
}

void VfdPanel::drawClock(QPainter &painter, const QRectF &region, const QDateTime &now) const
{
    // In the error state the digits and the job name take the alarm colour.
    const bool inError = shownState(connState) == ConnectionStatus::Error;
    const QRectF header(region.x(), region.y(), region.width(), 12);

    painter.setFont(VfdStyle::captionFont());
    painter.setPen(VfdStyle::dim);
    painter.drawText(header, alignLeft, running ? tr("ELAPSED") : tr("NEXT SYNC IN"));
    if (!jobName.isEmpty()) {
        const QFontMetrics metrics(painter.font(), painter.device());
        painter.setPen(inError ? VfdStyle::alarm : VfdStyle::mid);
        painter.drawText(header, alignRight,
                         metrics.elidedText(jobName, Qt::ElideRight, int(0.62 * region.width())));
    }

    std::array<int, 6> digits;
    digits.fill(dashDigit);
    const qint64 seconds = clockSeconds(now);
    if (seconds >= 0) {
        const int hours = int(seconds / 3600);
        const int minutes = int(seconds % 3600 / 60);
        const int secs = int(seconds % 60);
        // E.g. 3725 seconds gives 1 h 2 min 5 s, the digits 0 1 0 2 0 5; 99 hours, the most the
        // bound allows, still fits in two cells.
        digits = {hours / 10, hours % 10, minutes / 10, minutes % 10, secs / 10, secs % 10};
    }

    const qreal digitHeight = qMin(58.0, region.height() - 18);
    const qreal digitWidth = 0.56 * digitHeight;
    const qreal step = digitWidth + 5;
    const qreal top = region.y() + 16;
    const qreal colonWidth = 12;
    // Each colon follows two digit steps, and the next pair starts 17 pixels after it. With the
    // 58-pixel digits at this height the step is 37.48, and the six digits end about 254 pixels
    // in, within the clock's width at the size hint.
    const qreal firstColon = region.x() + 2 * step;
    const qreal minutesTens = firstColon + 17;
    const qreal secondColon = minutesTens + 2 * step;
    const qreal secondsTens = secondColon + 17;
    const std::array<qreal, 6> digitLefts = {region.x(),         region.x() + step, minutesTens,
                                             minutesTens + step, secondsTens,       secondsTens + step};

    const QColor colour = inError ? VfdStyle::alarm : VfdStyle::bright;
    for (int i = 0; i < 6; ++i) {
        // A leading zero hour leaves its cell dark, not even ghost segments.
        if (i == 0 && digits[0] == 0)
            continue;
        drawDigit(painter, QRectF(digitLefts[i], top, digitWidth, digitHeight), digits[i], colour);
    }
    // Steady when no run is going; during a run the colons follow blinkOn, switching every 500 ms.
    const bool colonLit = !running || blinkOn;
    drawColon(painter, QRectF(firstColon, top, colonWidth, digitHeight), colonLit, colour);
    drawColon(painter, QRectF(secondColon, top, colonWidth, digitHeight), colonLit, colour);
}

qint64 VfdPanel::clockSeconds(const QDateTime &now) const
{
    qint64 seconds = 0;
    // While running the clock counts up from runStart; otherwise it counts down to nextRun unless
    // the mode is Off. With neither it returns -1, which shows dashes. A countdown already past
    // its time clamps to 0.
    if (running)
        seconds = runStart.secsTo(now);
    else if (nextRun.isValid() && mode != PanelMode::Off)
        seconds = now.secsTo(nextRun);
    else
        return -1;
    // Also keeps a clock set back during a run from showing nonsense.
    return qBound<qint64>(0, seconds, maxClockSeconds);
}

void VfdPanel::drawTransferMeter(QPainter &painter, const QRectF &region) const
{
    const qreal x = region.x();
    const qreal y = region.y();
    const qreal w = region.width();

    painter.setFont(VfdStyle::captionFont());
    painter.setPen(VfdStyle::dim);
    painter.drawText(QRectF(x, y, 0.6 * w, 12), alignLeft, tr("TRANSFER"));

    QString rateText = tr("---");
    QColor rateColour = VfdStyle::dim;
    // 1048576 is 1024 × 1024. From there up the rate reads in MB/s with one decimal, and below it
    // in whole KB/s, e.g. 3000 B/s shows "3 KB/S". Zero or less keeps "---".
    if (rate >= 1048576) {
        rateText = tr("%1 MB/S").arg(rate / 1048576, 0, 'f', 1);
        rateColour = VfdStyle::mid;
    } else if (rate > 0) {
        rateText = tr("%1 KB/S").arg(rate / 1024, 0, 'f', 0);
        rateColour = VfdStyle::mid;
    }
    painter.setPen(rateColour);
    painter.drawText(QRectF(x + 0.4 * w, y, 0.6 * w, 12), alignRight, rateText);

    drawSegmentBar(painter, QRectF(x, y + 16, w, 15), tr("FILE"), fileProgress, false);
    // The file bar takes fileProgress as set; the rate bar takes rateBarValue's logarithmic scale.
    drawSegmentBar(painter, QRectF(x, y + 34, w, 15), tr("RATE"), rateBarValue(rate), true);

    painter.setFont(VfdStyle::scaleFont());
    painter.setPen(VfdStyle::dim);
    const std::array<std::pair<qreal, QString>, 5> scale = {{{0.0, QStringLiteral("0")},
                                                             {0.25, QStringLiteral("25")},
                                                             {0.5, QStringLiteral("50")},
                                                             {0.75, QStringLiteral("75")},
                                                             {1.0, QStringLiteral("100%")}}};
    for (const auto &[fraction, label] : scale) {
        // The last label ends where the bar ends, clear of the bezel.
        const QRectF box = fraction < 1.0 ? QRectF(x + 26 + fraction * (w - 26) - 14, y + 52, 28, 11)
                                          : QRectF(x + w - 28, y + 52, 28, 11);
        painter.drawText(box, fraction < 1.0 ? alignCentre : alignRight, label);
    }
    drawProgressLines(painter, QRectF(x, y + 63, w, 21));
}

// Under the bars' scale: the file's and the run's bytes, percentage and
// time left, each cut with "…" where the room ends.
void VfdPanel::drawProgressLines(QPainter &painter, const QRectF &region) const
{
    painter.setFont(VfdStyle::scaleFont());
    const QFontMetricsF metrics(painter.font(), painter.device());
    const qreal lineHeight = region.height() / 2;
    const std::array<std::pair<QString, QString>, 2> lines = {
        {{tr("FILE"), fileProgressText}, {tr("RUN"), runProgressText}}};
    for (int i = 0; i < 2; ++i) {
        // An empty text leaves its line blank, caption included, as between runs.
        if (lines[i].second.isEmpty())
            continue;
        const QRectF line(region.x(), region.y() + i * lineHeight, region.width(), lineHeight);
        painter.setPen(VfdStyle::dim);
        painter.drawText(QRectF(line.x(), line.y(), 26, line.height()), alignLeft, lines[i].first);
        painter.setPen(VfdStyle::mid);
        const QRectF text = line.adjusted(26, 0, 0, 0);
        painter.drawText(text, alignLeft,
                         metrics.elidedText(lines[i].second.toUpper(), Qt::ElideRight, std::max<qreal>(0, text.width() - 1)));
    }
}

void VfdPanel::drawModeLine(QPainter &painter, const QRectF &region) const
{
    const ConnectionStatus state = shownState(connState);
    QRectF line = region;
    // The lamps go left to right through line in this order; the room for the connection text is
    // then measured from line as they leave it.
    drawLamp(painter, line, tr("AUTO"), mode == PanelMode::Auto, VfdStyle::bright, false);
    drawLamp(painter, line, tr("MANUAL"), mode == PanelMode::Manual, VfdStyle::bright, false);
    drawLamp(painter, line, tr("OFF"), mode == PanelMode::Off, VfdStyle::mid, false);
    drawLamp(painter, line, tr("ERR"), state == ConnectionStatus::Error, VfdStyle::alarm, false);
    line.setLeft(line.left() + 6);
    // The sync mode lamp is always lit, and is set 6 pixels apart from the four lamps before it.
    drawLamp(painter, line, syncModeLabel, true, VfdStyle::bright, true);

    // The idle note replaces OFFLINE only while no run is going and the state is idle, and it then
    // reads in amber.
    const bool noted = !running && state == ConnectionStatus::Idle && !idleNote.isEmpty();
    const QString word = noted ? idleNote : stateWord(state);
    const QString connection =
        host.isEmpty() ? word : QStringLiteral("%1 · %2 · %3").arg(protocol, word, host.toUpper());
    painter.setFont(VfdStyle::captionFont());
    painter.setPen(noted ? VfdStyle::amber : stateColour(state));
    // Only the room the lamps leave: a long host name ends in "…".
    const QFontMetricsF metrics(painter.font(), painter.device());
    const qreal room = region.right() - line.left() - 8;
    painter.drawText(region, alignRight, metrics.elidedText(connection, Qt::ElideRight, std::max<qreal>(0, room)));
}

void VfdPanel::drawDayStrip(QPainter &painter, const QRectF &region, const QDateTime &now) const
{
    const qreal x = region.x();
    const qreal y = region.y();

    painter.setFont(VfdStyle::captionFont());
    painter.setPen(VfdStyle::dim);
    painter.drawText(QRectF(x, y, 42, 16), alignLeft, tr("TODAY"));

    const QDate today = now.date();
    // Marks the half-hours in which a run was recorded on today's local date; runs on other days
    // are not drawn.
    std::array<bool, halfHoursPerDay> hadRun{};
    for (const QDateTime &entry : runHistory) {
        const QDateTime local = entry.toLocalTime();
        if (local.date() == today)
            hadRun[halfHourIndex(local.time())] = true;
    }
    int nextIndex = -1;
    if (nextRun.isValid()) {
        const QDateTime local = nextRun.toLocalTime();
        if (local.date() == today)
            nextIndex = halfHourIndex(local.time());
    }
    const int currentIndex = halfHourIndex(now.time());

    const qreal span = region.width() - 46;
    const qreal pitch = span / halfHoursPerDay;
    // The gap between cells is 14% of the pitch but at least one pixel. At the size hint the span
    // is 657, the pitch about 13.69 and each cell about 11.77 wide.
    const qreal cellWidth = pitch - qMax(0.14 * pitch, 1.0);
    for (int i = 0; i < halfHoursPerDay; ++i) {
        const QRectF cell(x + 46 + i * pitch, y + 1, cellWidth, 15);
        QColor fill = VfdStyle::withAlpha(VfdStyle::dim, 40);
        // The next run's cell wins, then a half-hour that had a run, then the past and current
        // half-hours; later ones stay faint.
        if (i == nextIndex)
            fill = VfdStyle::bright;
        else if (hadRun[i])
            fill = VfdStyle::mid;
        else if (i <= currentIndex)
            fill = VfdStyle::withAlpha(VfdStyle::mid, 70);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(cell, 1, 1);
        if (i == nextIndex) {
            painter.setPen(hairline(VfdStyle::bright));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(cell.adjusted(-1.5, -1.5, 1.5, 1.5), 2, 2);
        }
    }

    painter.setFont(VfdStyle::scaleFont());
    painter.setPen(VfdStyle::dim);
    for (const int hour : {0, 6, 12, 18, 24}) {
        // Hour labels centre under hour/24 of the span; 24 sits at the strip's right end and
        // prints "00".
        const QRectF box(x + 46 + hour / 24.0 * span - 12, y + 17, 24, 12);
        painter.drawText(box, alignTopCentre, QStringLiteral("%1").arg(hour % 24, 2, 10, QLatin1Char('0')));
    }
}

void VfdPanel::drawStatusLine(QPainter &painter, const QRectF &region) const
{
    painter.setFont(VfdStyle::captionFont());
    const QFontMetricsF metrics(painter.font(), painter.device());
    const SideBySide shown = fitSideBySide(metrics, region.width(), statusLeftText(), statusRightText(), 16);
    painter.setPen(VfdStyle::amber);
    painter.drawText(region, alignLeft, shown.left);
    painter.setPen(shownState(connState) == ConnectionStatus::Error ? VfdStyle::alarm : VfdStyle::amber);
    painter.drawText(region, alignRight, shown.right);
}

QString VfdPanel::statusLeftText() const
{
    if (running && !currentFile.isEmpty()) {
        QString file = currentFile;
        // E.g. a 60-character path shows as its first 41 characters and "…"; a path of 44
        // characters or fewer shows whole.
        if (file.size() > maxFileNameLength)
            file = file.left(cutFileNameLength) + QStringLiteral("…");
        return tr("XFER %1").arg(file.toUpper());
    }
    if (lastRun.isValid())
        return tr("LAST %1 · %2").arg(formatLocal(lastRun, QStringLiteral("HH:mm:ss")), lastSummary);
    return tr("LAST · NEVER");
}

QString VfdPanel::statusRightText() const
{
    // The next run wins while the mode is not Off, e.g. "NEXT MON 14:30" with its day name
    // upper-cased. Otherwise the detail is shown, cut by cutAtWord to 46, unless the left text
    // already says it.
    if (nextRun.isValid() && mode != PanelMode::Off)
        return tr("NEXT %1").arg(formatLocal(nextRun, QStringLiteral("ddd HH:mm"))).toUpper();
    // Said once: the left text may already name the file or the reason.
    if (!statusDetail.isEmpty() && !saysAlready(statusLeftText(), statusDetail))
        return cutAtWord(statusDetail, maxDetailLength).toUpper();
    return QString();
}
