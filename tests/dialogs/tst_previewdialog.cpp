/*
 * Drives the preview dialog, which shows a RunEngine dry run of a mirror job, against real FTP
 * servers, a silent server and a refusing port. init gives each test isolated settings.
 * startEngine then builds an AppSettings holding the given jobs and a RunEngine over it, and
 * cleanup destroys them in reverse order. A dry run must leave the local folder untouched, which
 * snapshot checks by comparison. rows flattens the plan table into sorted lines so results can be
 * compared regardless of row order.
 */
#include "dialogs/previewdialog.h"
#include "engine/runengine.h"
#include "model/appsettings.h"

#include "dialogscreenshot.h"
#include "ftptestserver.h"
#include "isolatedsettings.h"
#include "silentserver.h"
#include "treefixture.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Jobs log in anonymously with a 10 s default time-out; the tests against the silent server pass
// 60 s so only a cancel can end them early.
MirrorJob makeJob(const QString &name, quint16 port, const QString &localDir, int timeoutMs = 10000)
{
    MirrorJob job;
    job.name = name;
    job.config.host = QStringLiteral("127.0.0.1");
    job.config.port = port;
    job.config.user = QStringLiteral("anonymous");
    job.config.localDir = localDir;
    job.config.timeoutMs = timeoutMs;
    return job;
}

// Every file and folder below `root` with its bytes and modification time.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    // Hidden and system entries are included, so no change below root escapes the comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Folders are recorded by modification time alone; readable files also add their bytes in
        // hex.
        QString state = info.lastModified().toString(Qt::ISODate);
        if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                state += QLatin1Char(' ') + QString::fromLatin1(file.readAll().toHex());
        }
        entries.insert(path, state);
    }
    return entries;
}

// The table as text: "<action> | <reason> | <size> | <local path> | <tool tip>", one line a row.
QStringList rows(const QTableWidget *table)
{
    QStringList lines;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells.append(table->item(row, column)->text());
        // The local path column's tool tip is appended as a final field, so the expected lines
        // also check the tool tips.
        cells.append(table->item(row, PreviewDialog::LocalPathColumn)->toolTip());
        lines.append(cells.join(QStringLiteral(" | ")));
    }
    // Sorting makes the comparison ignore table order; the expected lists are written in the same
    // sorted order.
    lines.sort();
    return lines;
}

QString labelText(const PreviewDialog &dialog, const char *name)
{
    return dialog.findChild<QLabel *>(QLatin1String(name))->text();
}

QPushButton *buttonOf(const PreviewDialog &dialog, const QString &text)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        // Mnemonic ampersands are stripped, so "Run now" matches a button labelled "&Run now". No
        // match gives null.
        if (button->text().remove(QLatin1Char('&')) == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestPreviewDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsThePlanAndChangesNothing_data();
    void showsThePlanAndChangesNothing();
    void cancelDuringASlowDryRun();
    void failedDryRunShowsWhy();
    void refusedWhileARunGoes();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<RunEngine> engine;

    // An engine with `jobs` stored; returns the first job's id.
    QString startEngine(const QList<MirrorJob> &jobs);
};

void TestPreviewDialog::initTestCase()
{
    // QSettings derives its storage location from these names, so they are set before any settings
    // object exists.
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
}

void TestPreviewDialog::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    QVERIFY(isolated->isValid());
}

void TestPreviewDialog::cleanup()
{
    // The engine was built from *settings, so it is destroyed before the settings.
    engine.reset();
    settings.reset();
    isolated.reset();
}

QString TestPreviewDialog::startEngine(const QList<MirrorJob> &jobs)
{
    settings = std::make_unique<AppSettings>();
    settings->jobs = jobs;
    engine = std::make_unique<RunEngine>(*settings);
    // An empty list gives an empty id, as in the "job being edited" row, where the dialog gets the
    // job itself.
    return engine->jobs().isEmpty() ? QString() : engine->jobs().first().id;
}

void TestPreviewDialog::showsThePlanAndChangesNothing_data()
{
    QTest::addColumn<FtpTestServer::Kind>("kind");
    QTest::addColumn<bool>("saved");
    // The two server kinds exercise MLSD and LIST listings; the third row previews a job that is
    // not stored.
    QTest::newRow("saved job, MLSD (pyftpdlib)") << FtpTestServer::Kind::Pyftpdlib << true;
    QTest::newRow("saved job, LIST (vsftpd)") << FtpTestServer::Kind::Vsftpd << true;
    QTest::newRow("job being edited") << FtpTestServer::Kind::Pyftpdlib << false;
}

void TestPreviewDialog::showsThePlanAndChangesNothing()
{
    QFETCH(FtpTestServer::Kind, kind);
    QFETCH(bool, saved);
    using TreeFixture::fixedTime;
    using TreeFixture::writeFile;
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(served.isValid() && local.isValid());
    const QString s = served.path();
    const QString l = local.path();

    QVERIFY(writeFile(s + "/new.txt", "new\n", fixedTime(1)));
    QVERIFY(writeFile(s + "/docs/changed.txt", "changed, longer\n", fixedTime(2)));
    QVERIFY(writeFile(s + "/docs/same.txt", "same\n", fixedTime(3)));
    FtpTestServer::makeWorldReadable(s);
    // changed.txt has the same time on both sides but is 8 B locally and 16 B ("changed,
    // longer\n") on the server, so it is planned as a download. same.txt matches on both sides and
    // counts as up to date.
    QVERIFY(writeFile(l + "/docs/changed.txt", "changed\n", fixedTime(2)));
    QVERIFY(writeFile(l + "/docs/same.txt", "same\n", fixedTime(3)));
    // With deleteExtraneous set, extra.txt (16 B) and gone/, which holds the 19 B inside.txt,
    // exist only locally and are planned for deletion.
    QVERIFY(writeFile(l + "/extra.txt", "left the server\n", fixedTime(4)));
    QVERIFY(writeFile(l + "/gone/inside.txt", "a folder that left\n", fixedTime(5)));

    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = kind;
    options.rootPath = s;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));

    MirrorJob job = makeJob(QStringLiteral("Pruning"), server.port(), l);
    job.config.deleteExtraneous = true;
    const QString jobId = startEngine(saved ? QList<MirrorJob>{job} : QList<MirrorJob>{});
    const QMap<QString, QString> before = snapshot(l);

    std::unique_ptr<PreviewDialog> dialog = saved ? std::make_unique<PreviewDialog>(*engine, jobId)
                                                  : std::make_unique<PreviewDialog>(*engine, job);
    dialog->show();
    // The dry run is already in progress once the dialog is shown.
    QVERIFY(engine->isPreviewing());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isFinished(), 20000);

    QCOMPARE(labelText(*dialog, "statusLabel"), QStringLiteral("Done."));
    const auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("planTable"));
    const QStringList expected{
        "Delete file | left the server |  | " + l + "/extra.txt | " + l + "/extra.txt",
        "Delete folder | left the server | 1 file, 19 B | " + l + "/gone/ | " + l + "/gone/\ninside.txt",
        "Download | new | 4 B | " + l + "/new.txt | From /new.txt",
        "Download | size changed | 16 B | " + l + "/docs/changed.txt | From /docs/changed.txt",
    };
    QCOMPARE(rows(table), expected);
    // 20 B is new.txt's 4 B plus changed.txt's 16 B.
    QCOMPARE(labelText(*dialog, "summaryLabel"),
             QStringLiteral("2 files to download (20 B), 2 to delete, 1 up to date."));
    QVERIFY(!dialog->findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
    // The dry run must leave every local file and time unchanged.
    QCOMPARE(snapshot(l), before);

    // Only a saved job can be run from here.
    QPushButton *runNow = buttonOf(*dialog, QStringLiteral("Run now"));
    QVERIFY(runNow);
    QCOMPARE(runNow->isEnabled(), saved);
    QVERIFY(!buttonOf(*dialog, QStringLiteral("Cancel"))->isVisible());

    if (saved && kind == FtpTestServer::Kind::Pyftpdlib) {
        // Only one row saves the screenshot. An empty returned path means it was not saved.
        const QString shot = saveScreenshot(dialog.get(), QStringLiteral("previewdialog"));
        QVERIFY(!shot.isEmpty());
    }
    if (saved) {
        runNow->click();
        // Run now ends the dialog with a result code the caller can act on.
        QCOMPARE(dialog->result(), int(PreviewDialog::RunNowResult));
    }
}

void TestPreviewDialog::cancelDuringASlowDryRun()
{
    // A server that never greets: the dry run waits until its long time-out
    // unless it is cancelled.
    SilentServer silent;
    QTemporaryDir local;
    const QString jobId =
        startEngine({makeJob(QStringLiteral("Slow"), silent.serverPort(), local.path(), 60000)});
    PreviewDialog dialog(*engine, jobId);
    dialog.show();
    QVERIFY(engine->isPreviewing());
    // While the dry run waits, the progress bar shows and the found count starts at zero.
    QVERIFY(dialog.findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
    QCOMPARE(labelText(dialog, "foundLabel"), QStringLiteral("0 changes found so far"));
    QTest::qWait(300);
    QVERIFY(!dialog.isFinished());

    QPushButton *cancel = buttonOf(dialog, QStringLiteral("Cancel"));
    QVERIFY(cancel && cancel->isEnabled());
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isFinished(), 10000);
    QCOMPARE(labelText(dialog, "statusLabel"), QStringLiteral("Cancelled."));
    QVERIFY(!buttonOf(dialog, QStringLiteral("Run now"))->isEnabled());
    QVERIFY(!engine->isPreviewing());
    QVERIFY(dialog.isVisible()); // cancelling stops the dry run, not the dialog
}

void TestPreviewDialog::failedDryRunShowsWhy()
{
    QTemporaryDir local;
    // Connecting to this port fails at once, so the dry run ends with the connection error and
    // creates nothing locally.
    const QString jobId = startEngine({makeJob(QStringLiteral("Refused"), refusingPort(), local.path())});
    PreviewDialog dialog(*engine, jobId);
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isFinished(), 10000);
    const QString status = labelText(dialog, "statusLabel");
    QVERIFY2(status.startsWith(QLatin1String("The dry run failed: Cannot connect to 127.0.0.1:")),
             qPrintable(status));
    QVERIFY(labelText(dialog, "summaryLabel").isEmpty());
    QVERIFY(!buttonOf(dialog, QStringLiteral("Run now"))->isEnabled());
    QVERIFY(QDir(local.path()).isEmpty());
}

void TestPreviewDialog::refusedWhileARunGoes()
{
    SilentServer silent;
    QTemporaryDir local;
    const QString jobId =
        startEngine({makeJob(QStringLiteral("Busy"), silent.serverPort(), local.path(), 60000)});
    // A real run against the silent server keeps the job busy, so a dry run of it is refused.
    QVERIFY(engine->runJob(jobId));
    PreviewDialog dialog(*engine, jobId);
    // The dialog is finished at construction, before it is ever shown.
    QVERIFY(dialog.isFinished());
    QCOMPARE(labelText(dialog, "statusLabel"),
             QStringLiteral("No dry run: A dry run of 'Busy' can start once its run has ended."));
    QVERIFY(!buttonOf(dialog, QStringLiteral("Run now"))->isEnabled());
    // Stops the busy run and waits until the engine is idle, before cleanup destroys the engine.
    engine->stopAll();
    QTRY_VERIFY_WITH_TIMEOUT(!engine->isRunning(), 10000);
}

// Q_OBJECT in a .cpp needs the generated moc file included here.
QTEST_MAIN(TestPreviewDialog)
#include "tst_previewdialog.moc"
