#include "engine/runhistory.h"
#include "model/mirrorresult.h"

#include "ftptestserver.h"
#include "isolatedsettings.h"
#include "modaldriver.h"
#include "treefixture.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Every entry below `root` with the bytes of the files, so that a change to
// any name or content shows.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> entries;
    for (const QString &relative : TreeFixture::listTree(root)) {
        QFile file(root + QLatin1Char('/') + relative);
        entries.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return entries;
}

int linesStartingWith(const Window &w, const QString &start)
{
    int count = 0;
    for (const QString &line : w.messages())
        count += line.startsWith(start) ? 1 : 0;
    return count;
}

// Whether `text` names `path` as a place of its own, not as the start of a
// longer one.
bool namesPlace(const QString &text, const QString &path)
{
    const QRegularExpression place(QStringLiteral("(^|\\s)%1([\\s,.;:]|$)")
                                       .arg(QRegularExpression::escape(QDir::toNativeSeparators(path))));
    return place.match(text).hasMatch();
}

// What the question showed and how it was set up, recorded before answering.
struct SeenQuestion
{
    bool seen = false;
    QString text;
    bool cancelIsDefault = false;
    bool offersAccept = false;
};

// Records the moved folder question into `seen`, then accepts the new place or
// cancels.
ModalDriver::Answer answerQuestion(SeenQuestion *seen, bool accept)
{
    return [seen, accept](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return; // the driver closes it; `seen` stays unseen and the test fails on that
        QAbstractButton *cancel = box->button(QMessageBox::Cancel);
        QAbstractButton *acceptButton = findButton(box, QStringLiteral("Accept the new place"));
        seen->seen = true;
        seen->text = box->text();
        seen->cancelIsDefault = cancel && box->defaultButton() == cancel;
        seen->offersAccept = acceptButton && box->buttonRole(acceptButton) == QMessageBox::AcceptRole;
        if (QAbstractButton *chosen = accept ? acceptButton : cancel)
            chosen->click();
    };
}

} // namespace

class TestWindowMovedFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void folderSwappedForALinkIsAskedAbout_data();
    void folderSwappedForALinkIsAskedAbout();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
};

void TestWindowMovedFolder::initTestCase()
{
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void TestWindowMovedFolder::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(localRoot->isValid());
}

void TestWindowMovedFolder::cleanup()
{
    localRoot.reset();
    isolated.reset();
}

void TestWindowMovedFolder::folderSwappedForALinkIsAskedAbout_data()
{
    QTest::addColumn<bool>("accept");

    QTest::newRow("cancelled") << false;
    QTest::newRow("accepted") << true;
}

// A local folder that now leads elsewhere is never written into behind the
// user's back: a run by hand asks, naming both places. Only accepting lets the
// job mirror into the new place, and it does so at once.
void TestWindowMovedFolder::folderSwappedForALinkIsAskedAbout()
{
    QFETCH(bool, accept);
    QTemporaryDir served;
    QVERIFY(served.isValid());
    const QString remote = served.path() + QStringLiteral("/pub");
    QVERIFY(TreeFixture::writeFile(remote + QStringLiteral("/readme.txt"), "read me\n",
                                   TreeFixture::fixedTime(1)));
    QVERIFY(TreeFixture::writeFile(remote + QStringLiteral("/docs/guide.txt"), "a guide\n",
                                   TreeFixture::fixedTime(2)));
    FtpTestServer::makeWorldReadable(served.path());
    FtpTestServer server;
    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Pyftpdlib;
    options.rootPath = served.path();
    QVERIFY2(server.start(options), qPrintable(server.errorString()));

    const QString local = localRoot->path() + QStringLiteral("/mirror");
    const QString other = localRoot->path() + QStringLiteral("/other");
    QVERIFY(TreeFixture::writeFile(other + QStringLiteral("/own.txt"), "not from the server\n",
                                   TreeFixture::fixedTime(3)));
    MirrorJob job = makeJob(QStringLiteral("Docs"), server.port(), local);
    job.config.user = QStringLiteral("anonymous");
    job.config.remoteDir = QStringLiteral("/pub");
    job.config.timeoutMs = 10000;
    saveJobs({job});

    Window w;
    w.table->selectRow(0);
    QPushButton *syncNow = w.button(QStringLiteral("Sync Now"));
    QPushButton *stop = w.button(QStringLiteral("Stop"));
    QVERIFY(syncNow && stop);
    syncNow->click();
    QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(w, QStringLiteral("[Docs] Complete")), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(syncNow->isEnabled(), 10000);
    QCOMPARE(TreeFixture::differences(remote, local), QStringList());
    const std::optional<RunRecord> first = storedLastRun(0);
    QVERIFY(first);
    QCOMPARE(first->outcome, RunOutcome::Succeeded);
    const QString remembered = QFileInfo(local).canonicalFilePath();

    QVERIFY(QDir(local).removeRecursively());
    QVERIFY(QFile::link(other, local));
    const QString otherPlace = QFileInfo(other).canonicalFilePath();
    const QMap<QString, QByteArray> otherBefore = snapshot(other);
    QCOMPARE(otherBefore.keys(), QStringList{QStringLiteral("own.txt")});

    ModalDriver driver;
    SeenQuestion question;
    driver.expect(answerQuestion(&question, accept));
    syncNow->click();
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 20000);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
    QVERIFY(question.seen);
    QVERIFY2(namesPlace(question.text, remembered), qPrintable(question.text));
    QVERIFY2(namesPlace(question.text, otherPlace), qPrintable(question.text));
    QVERIFY(question.cancelIsDefault);
    QVERIFY(question.offersAccept);
    // The refused run wrote nothing, whatever the answer.
    QVERIFY(QFileInfo(local).isSymLink());

    const QString started = QStringLiteral("[Docs] Starting sync.");
    if (!accept) {
        // Nothing was queued again: a run started by the answer would have
        // said so before the question closed.
        QCOMPARE(linesStartingWith(w, started), 2);
        QVERIFY(!stop->isEnabled());
        QCOMPARE(snapshot(other), otherBefore);
        std::optional<RunRecord> stored = storedLastRun(0);
        QVERIFY(stored);
        QCOMPARE(stored->outcome, RunOutcome::Failed);
        QVERIFY2(w.cell(0, LastResultColumn).contains(QStringLiteral("FAILED")),
                 qPrintable(w.cell(0, LastResultColumn)));

        // Cancelling accepted nothing: the next run is refused and asks again.
        SeenQuestion again;
        driver.expect(answerQuestion(&again, false));
        QVERIFY(syncNow->isEnabled());
        syncNow->click();
        QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 20000);
        QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
        QVERIFY(again.seen);
        QCOMPARE(linesStartingWith(w, started), 3);
        QCOMPARE(linesStartingWith(w, QStringLiteral("[Docs] Complete")), 1);
        QCOMPARE(snapshot(other), otherBefore);
        stored = storedLastRun(0);
        QVERIFY(stored);
        QCOMPARE(stored->outcome, RunOutcome::Failed);
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(w, QStringLiteral("[Docs] Complete")), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(syncNow->isEnabled(), 10000);
    QCOMPARE(linesStartingWith(w, started), 3);
    QVERIFY(w.messages().contains(QStringLiteral("'Docs' mirrors into %1 from now on.").arg(otherPlace)));
    // The server's files landed beside what the other folder already held.
    QMap<QString, QByteArray> expected = otherBefore;
    expected.insert(QStringLiteral("docs"), QByteArray());
    expected.insert(QStringLiteral("docs/guide.txt"), "a guide\n");
    expected.insert(QStringLiteral("readme.txt"), "read me\n");
    QCOMPARE(snapshot(other), expected);
    QVERIFY(QFileInfo(local).isSymLink());
    const std::optional<RunRecord> stored = storedLastRun(0);
    QVERIFY(stored);
    QCOMPARE(stored->outcome, RunOutcome::Succeeded);
    const QString summary = lastResultLine(RunHistory::resultOf(*stored));
    QVERIFY2(summary.startsWith(QStringLiteral("2 NEW")), qPrintable(summary));
    QVERIFY2(w.cell(0, LastResultColumn).endsWith(summary), qPrintable(w.cell(0, LastResultColumn)));
}

QTEST_MAIN(TestWindowMovedFolder)
#include "tst_windowmovedfolder.moc"
