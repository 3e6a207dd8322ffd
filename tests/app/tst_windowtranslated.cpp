// With the user interface in another language the window still tells a
// failed run from a stopped one and from a good one: the lamp, the table and
// the tray go by the run's outcome, never by the words it is shown with.

#include "app/mainwindow.h"
#include "app/traystatus.h"
#include "panel/vfdpanel.h"

#include "ftptestserver.h"
#include "isolatedsettings.h"
#include "silentserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Every text comes back altered, its placeholders kept, as a translation
// into a language nobody speaks would.
class PseudoTranslator : public QTranslator
{
public:
    static QString altered(const QString &text)
    {
        // Wraps the text in a bracketed marker. Tests build the expected form of any source text
        // with this same function, and the tray tool tip is checked for the marker's opening part.
        return QStringLiteral("[\u0192 ") + text + QStringLiteral(" ]");
    }

    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        // Every lookup that has a source text is answered, so no text shown by the window falls
        // back to the untranslated words. A null source gives an empty string.
        return sourceText ? altered(QString::fromUtf8(sourceText)) : QString();
    }
    // Reports content even though nothing is loaded from a translation file.
    bool isEmpty() const override { return false; }
};

// Failed keeps the refusing port the job is made with, Stopped uses a server that never answers,
// and Succeeded uses a real FTP server.
enum class Outcome { Failed, Stopped, Succeeded };

// The foreground colour the table gives a failed result. It is only compared for equality, both
// here and in checkShownAs.
const QColor kFailedColour(192, 48, 32);

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestWindowTranslated : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outcomeReadsTheSameInAnyLanguage_data();
    void outcomeReadsTheSameInAnyLanguage();

private:
    // Runs the window's only job to its end the way `outcome` needs.
    static void runToEnd(Window &w, Outcome outcome);
    static void checkShownAs(const Window &w, Outcome outcome);

    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
    std::unique_ptr<PseudoTranslator> translator;
};

void TestWindowTranslated::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
}

void TestWindowTranslated::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(localRoot->isValid());
    translator = std::make_unique<PseudoTranslator>();
    // Installed before each window is built and removed in cleanup, so each data row sees every
    // text through the pseudo-translation.
    QVERIFY(QCoreApplication::installTranslator(translator.get()));
}

void TestWindowTranslated::cleanup()
{
    // Removed from the application before the object is destroyed, so no deleted translator stays
    // installed.
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
    localRoot.reset();
    isolated.reset();
}

void TestWindowTranslated::outcomeReadsTheSameInAnyLanguage_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("failed") << Outcome::Failed;
    QTest::newRow("stopped") << Outcome::Stopped;
    QTest::newRow("succeeded") << Outcome::Succeeded;
}

void TestWindowTranslated::outcomeReadsTheSameInAnyLanguage()
{
    QFETCH(Outcome, outcome);
    QTemporaryDir served;
    QVERIFY(served.isValid());
    {
        // A one-file folder for the successful run to download. The inner block closes the file
        // before the server serves it.
        QFile file(served.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("alpha");
    }
    FtpTestServer server;
    SilentServer silent;
    // The job starts on the refusing port, which the Failed row keeps. The branches below repoint
    // it for the other two outcomes.
    MirrorJob job =
        makeJob(QStringLiteral("Job"), refusingPort(), localRoot->filePath(QStringLiteral("mirror")));
    if (outcome == Outcome::Succeeded) {
        FtpTestServer::Options options;
        options.rootPath = served.path();
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        job.config.port = server.port();
        job.config.user = QStringLiteral("anonymous");
        job.config.timeoutMs = 10000;
    } else if (outcome == Outcome::Stopped) {
        job.config.port = silent.serverPort();
        // 600000 ms is ten minutes, so the run against the silent server keeps going until
        // runToEnd stops it by hand.
        job.config.timeoutMs = 600000;
    }
    saveJobs({job});

    {
        Window w; // never shown: hidden in the tray
        QVERIFY(w.cell(0, NameColumn) == QStringLiteral("Job"));
        // Even the placeholder of a job that has never run goes through the translator, so it is
        // compared in its altered form.
        QVERIFY2(w.cell(0, LastResultColumn) == PseudoTranslator::altered(QStringLiteral("never run")),
                 qPrintable(w.cell(0, LastResultColumn)));
        runToEnd(w, outcome);
        if (QTest::currentTestFailed())
            return;
        checkShownAs(w, outcome);
        if (QTest::currentTestFailed())
            return;
        // Only a failure marks the tray's icon; the tool tip is in the language.
        TrayStatus *tray = w.window->findChild<TrayStatus *>();
        // The badge follows only the outcome, while the tool tip is checked just for the
        // translation marker at its start.
        QCOMPARE(tray->showsError(), outcome == Outcome::Failed);
        QVERIFY2(tray->toolTip().startsWith(QStringLiteral("[\u0192 ")), qPrintable(tray->toolTip()));
        QVERIFY(w.window->close());
    }
    // After a restart the same, from the run history.
    Window again;
    checkShownAs(again, outcome);
}

void TestWindowTranslated::runToEnd(Window &w, Outcome outcome)
{
    w.table->selectRow(0);
    w.invoke("onSyncSelected");
    if (outcome == Outcome::Stopped) {
        // Stopping only after the row shows the translated "running..." makes sure onStop ends a
        // run that is in progress, not one that is still queued.
        QTRY_COMPARE_WITH_TIMEOUT(w.cell(0, NextRunColumn),
                                  PseudoTranslator::altered(QStringLiteral("running...")), 5000);
        w.invoke("onStop");
    }
    // A run counts as ended once the result column has left "never run" and the next-run column is
    // back to the translated "manual".
    QTRY_VERIFY_WITH_TIMEOUT(!w.cell(0, LastResultColumn).contains(QLatin1String("never run")), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(w.cell(0, NextRunColumn), PseudoTranslator::altered(QStringLiteral("manual")),
                              5000);
}

void TestWindowTranslated::checkShownAs(const Window &w, Outcome outcome)
{
    // The marks are built through the translator. Finding one of them shows the outcome chose its
    // label, and the words around it were still translated.
    const QString failedMark = PseudoTranslator::altered(QStringLiteral("FAILED \u00B7 "));
    const QString stoppedMark = PseudoTranslator::altered(QStringLiteral("STOPPED \u00B7 "));
    const QString cell = w.cell(0, LastResultColumn);
    QCOMPARE(cell.contains(failedMark), outcome == Outcome::Failed);
    QCOMPARE(cell.contains(stoppedMark), outcome == Outcome::Stopped);
    const QColor colour = w.table->item(0, LastResultColumn)->foreground().color();
    QCOMPARE(colour == kFailedColour, outcome == Outcome::Failed);

    // Selecting the row loads the job into the panel before the panel is read.
    w.table->selectRow(0);
    auto *panel = w.window->findChild<VfdPanel *>();
    QCOMPARE(panel->displayedConnectionState(),
             outcome == Outcome::Failed ? ConnectionStatus::Error : ConnectionStatus::Idle);
    // The panel shows its summary in upper case, so the translated marks are upper-cased before
    // they are searched for.
    QVERIFY2(panel->displayedLastSummary().contains(failedMark.toUpper()) == (outcome == Outcome::Failed),
             qPrintable(panel->displayedLastSummary()));
    QVERIFY2(panel->displayedLastSummary().contains(stoppedMark.toUpper()) == (outcome == Outcome::Stopped),
             qPrintable(panel->displayedLastSummary()));
}

QTEST_MAIN(TestWindowTranslated)
#include "tst_windowtranslated.moc"
