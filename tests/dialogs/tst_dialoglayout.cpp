// How the dialogs lay out their texts: message boxes wide enough for their
// title, a Test result that stays inside its tab, next-run dates that never
// break, and dialog buttons that all look alike.

#include "app/plainbuttonstyle.h"
#include "dialogs/jobdialog.h"
#include "dialogs/messageboxwidth.h"
#include "dialogs/schedulepreview.h"
#include "model/mirrorjob.h"

#include <QAbstractTextDocumentLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

namespace {

// A desktop theme that puts icons on dialog buttons, as some do.
class IconButtonStyle : public QProxyStyle
{
public:
    // Answers yes to SH_DialogButtonBox_ButtonsHaveIcons and hands every other hint to the style
    // it wraps.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The lines a rich text is laid out in at `width`, as plain text.
QStringList laidOutLines(const QString &html, int width, const QFont &font)
{
    // The HTML is laid out in a QTextDocument with the given font and width, and the lines are
    // read from that layout.
    QTextDocument document;
    document.setDefaultFont(font);
    document.setHtml(html);
    document.setTextWidth(width);
    // Laid out when first measured.
    document.size();
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Each line is cut out of its block's text by start and length; non-breaking spaces
            // become plain spaces again so lines compare with dates written with ordinary spaces.
            lines.append(block.text().mid(line.textStart(), line.textLength()).replace(QChar::Nbsp, QLatin1Char(' ')));
        }
    }
    return lines;
}

} // namespace

class TestDialogLayout : public QObject
{
    Q_OBJECT

private slots:
    void messageBoxFitsItsTitle_data();
    void messageBoxFitsItsTitle();
    void testResultStaysInsideTheTab_data();
    void testResultStaysInsideTheTab();
    void nextRunDatesNeverBreak_data();
    void nextRunDatesNeverBreak();
    void dialogButtonsCarryNoIcons();
};

void TestDialogLayout::messageBoxFitsItsTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // A short text under a longer title: the box has to widen for the title, not just for its
    // text.
    QTest::newRow("short text, long title") << "Synchronisation job" << "Saved.";
    QTest::newRow("empty text") << "Skerrypull" << "";
    QTest::newRow("long text") << "Schedule"
                               << "The local folder is inside the one of 'Photos' (/home/ann/Photos). The two jobs "
                                  "may overwrite, or with pruning delete, each other's files.";
}

void TestDialogLayout::messageBoxFitsItsTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    MessageBoxWidth::install();

    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The title bar holds the title, the window's buttons and its icon.
    const int titleWidth = box.fontMetrics().horizontalAdvance(title);
    // For a title 200 px wide the box must be at least 200 + 72 + 16 = 288 px wide; the failure
    // message shows both widths.
    QVERIFY2(box.width() >= titleWidth + 3 * 24 + 16,
             qPrintable(QStringLiteral("%1 for a title of %2").arg(box.width()).arg(titleWidth)));
    // The width MessageBoxWidth computes for this title is checked as a lower bound as well.
    QVERIFY(box.width() >= MessageBoxWidth::widthForTitle(&box));
    box.close();
}

void TestDialogLayout::testResultStaysInsideTheTab_data()
{
    QTest::addColumn<QString>("reason");

    QTest::newRow("long sentence")
        << "The certificate of the server is not trusted: it signed itself, and no authority you trust "
           "vouches for it. Its SHA-256 fingerprint is shown in the certificate dialog; compare "
           "it with the one your server's administrator gives you before you trust it.";
    // One long token without spaces, which cannot be wrapped at a word boundary.
    QTest::newRow("unbroken fingerprint")
        << "Fingerprint "
           "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
}

void TestDialogLayout::testResultStaysInsideTheTab()
{
    QFETCH(QString, reason);

    // A server on loopback that refuses everything with the long reason.
    QTcpServer server;
    // No port is given, so listen() takes any free loopback port, read back later with
    // serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, &server, [&server, reason] {
        QTcpSocket *client = server.nextPendingConnection();
        // Sends a greeting, then answers every line the client sends with a 530 reply carrying the
        // reason, so the first command the dialog sends is refused.
        client->write("220 Ready.\r\n");
        connect(client, &QTcpSocket::readyRead, client, [client, reason] {
            while (client->canReadLine()) {
                client->readLine();
                client->write("530 " + reason.toUtf8() + "\r\n");
            }
        });
    });
    MirrorJob job;
    job.name = QStringLiteral("Photos");
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.port = server.serverPort();
    job.config.user = QStringLiteral("ann");
    job.config.password = QStringLiteral("secret");
    job.config.timeoutMs = 5000;
    JobDialog dialog(job);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int width = dialog.width();
    dialog.findChild<QPushButton *>(QStringLiteral("testButton"))->click();
    QLabel *label = dialog.testResult();
    // Waits up to 10 seconds for the reply; only the first 40 characters of the reason have to
    // appear in the label.
    QTRY_VERIFY2_WITH_TIMEOUT(label->text().contains(reason.left(40)), qPrintable(label->text()), 10000);
    // The height is waited for separately, as the label may be laid out again after its text
    // changes.
    QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));

    // The result has to wrap inside the dialog rather than widen it.
    QCOMPARE(dialog.width(), width);
    QWidget *page = dialog.findChild<QTabWidget *>(QStringLiteral("tabs"))->currentWidget();
    // The label's rectangle, mapped into page coordinates, must lie wholly inside the current tab
    // page.
    const QRect inPage(label->mapTo(page, QPoint(0, 0)), label->size());
    QVERIFY2(page->rect().contains(inPage),
             qPrintable(QStringLiteral("label %1,%2 %3x%4 in a page %5 wide")
                            .arg(inPage.x())
                            .arg(inPage.y())
                            .arg(inPage.width())
                            .arg(inPage.height())
                            .arg(page->width())));
    // Tall enough for every line it wraps into.
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
    QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A picture for a person to look at.
    const QString shots = QDir::temp().filePath(QStringLiteral("skerrypull-window-layout"));
    QDir().mkpath(shots);
    QVERIFY(dialog.grab().save(shots + QStringLiteral("/test-result-%1.png").arg(QTest::currentDataTag())
                                                   .replace(QLatin1Char(' '), QLatin1Char('-'))));
    QVERIFY(label->wordWrap());
}

void TestDialogLayout::nextRunDatesNeverBreak_data()
{
    QTest::addColumn<int>("width");
    // From about one date's width up.
    for (int width : {140, 200, 260, 330, 420})
        QTest::newRow(qPrintable(QStringLiteral("%1 px").arg(width))) << width;
}

void TestDialogLayout::nextRunDatesNeverBreak()
{
    QFETCH(int, width);
    // Four runs: a start, one hour later, two days later and nine days and thirty minutes later,
    // so day names and times differ between entries.
    const QDateTime first(QDate(2026, 3, 13), QTime(10, 17));
    const QList<QDateTime> runs{first, first.addSecs(3600), first.addDays(2), first.addDays(9).addSecs(1800)};
    QStringList dates;
    for (const QDateTime &run : runs)
        dates.append(QLocale::c().toString(run, QStringLiteral("ddd d MMM HH:mm")));

    const QStringList lines = laidOutLines(nextRunsLine(runs), width, QApplication::font());
    // Every width must wrap the list onto two lines or more, so each row really makes the layout
    // break somewhere.
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('/'))));
    // Lines are joined with newlines, so a date split across two lines no longer appears as one
    // substring.
    const QString all = lines.join(QLatin1Char('\n'));
    for (const QString &date : dates)
        QVERIFY2(all.contains(date), qPrintable(QStringLiteral("'%1' is broken in: %2").arg(date, lines.join(" / "))));
}

void TestDialogLayout::dialogButtonsCarryNoIcons()
{
    // Builds a fresh dialog on each call, so it uses whatever application style was set just
    // before, and returns the texts of the buttons that have icons.
    const auto okIconOf = [] {
        JobDialog dialog{MirrorJob()};
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
        QStringList withIcons;
        for (QAbstractButton *button : buttons->buttons()) {
            if (!button->icon().isNull())
                withIcons.append(button->text());
        }
        return withIcons;
    };
    // The theme's way: icons on OK and Cancel, none on the program's own.
    QApplication::setStyle(new IconButtonStyle);
    // Shows that the icon style really puts icons on this dialog's buttons, so the empty list
    // expected below is not true by default.
    QVERIFY2(!okIconOf().isEmpty(), "the theme puts no icons on dialog buttons");

    QApplication::setStyle(new PlainButtonStyle(new IconButtonStyle));
    // The same icon style, wrapped in PlainButtonStyle, must leave every button without an icon.
    QCOMPARE(okIconOf(), QStringList());
}

QTEST_MAIN(TestDialogLayout)
#include "tst_dialoglayout.moc"
