// Every control a keyboard reaches has a name a screen reader can say, in
// the main window and in each of its dialogs.

#include "app/mainwindow.h"
#include "dialogs/historydialog.h"
#include "dialogs/jobdialog.h"
#include "dialogs/previewdialog.h"
#include "dialogs/remotefolderdialog.h"
#include "dialogs/scheduleruledialog.h"
#include "engine/runengine.h"
#include "model/appsettings.h"

#include "isolatedsettings.h"
#include "silentserver.h"
#include "windowfixture.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The widgets a keyboard reaches, without the parts of compound ones (the
// editor inside a spin box or a combo box speaks for its owner).
QList<QWidget *> focusableWidgets(QWidget *window)
{
    QList<QWidget *> found;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy())
            continue;
        QWidget *owner = widget->parentWidget();
        if (qobject_cast<QAbstractSpinBox *>(owner) || qobject_cast<QComboBox *>(owner))
            continue;
        found.append(widget);
    }
    return found;
}

// "QLineEdit localDirEdit" for each focusable widget a reader has no name for.
QStringList unnamed(QWidget *window)
{
    QStringList missing;
    for (QWidget *widget : focusableWidgets(window)) {
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(widget);
        if (!reader || reader->text(QAccessible::Name).trimmed().isEmpty())
            missing.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                       widget->objectName()));
    }
    return missing;
}

using WindowMaker = std::function<std::unique_ptr<QWidget>(RunEngine &engine, const MirrorJob &job)>;

} // namespace

Q_DECLARE_METATYPE(WindowMaker)

class TestWindowAccessible : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mainWindowControlsAreNamed();
    void dialogControlsAreNamed_data();
    void dialogControlsAreNamed();

private:
    std::unique_ptr<IsolatedSettings> isolated;
    std::unique_ptr<QTemporaryDir> localRoot;
};

void TestWindowAccessible::init()
{
    isolated = std::make_unique<IsolatedSettings>();
    localRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(isolated->isValid());
    QVERIFY(localRoot->isValid());
}

void TestWindowAccessible::cleanup()
{
    localRoot.reset();
    isolated.reset();
}

void TestWindowAccessible::mainWindowControlsAreNamed()
{
    saveJobs({makeJob(QStringLiteral("Photos"), refusingPort(), localRoot->path())});
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    const QList<QWidget *> focusable = focusableWidgets(w.window.get());
    // The table, the log and the buttons at least: the walk sees them.
    QVERIFY2(focusable.contains(w.table) && focusable.contains(w.log) && focusable.contains(w.autoBox),
             qPrintable(QString::number(focusable.size())));
    QVERIFY2(unnamed(w.window.get()).isEmpty(), qPrintable(unnamed(w.window.get()).join(QStringLiteral(", "))));
}

void TestWindowAccessible::dialogControlsAreNamed_data()
{
    QTest::addColumn<WindowMaker>("make");
    QTest::addColumn<int>("atLeast"); // focusable widgets the dialog has

    QTest::newRow("job dialog") << WindowMaker([](RunEngine &, const MirrorJob &job) {
        return std::unique_ptr<QWidget>(new JobDialog(job));
    }) << 20;
    QTest::newRow("schedule rule dialog") << WindowMaker([](RunEngine &, const MirrorJob &) {
        return std::unique_ptr<QWidget>(new ScheduleRuleDialog(ScheduleRule()));
    }) << 10;
    QTest::newRow("history") << WindowMaker([](RunEngine &, const MirrorJob &job) {
        RunRecord run;
        run.jobId = job.id;
        run.started = QDateTime::currentDateTime().addSecs(-70);
        run.finished = run.started.addSecs(10);
        run.message = QStringLiteral("Login rejected");
        return std::unique_ptr<QWidget>(new HistoryDialog(job.name, {run}));
    }) << 2;
    QTest::newRow("preview") << WindowMaker([](RunEngine &engine, const MirrorJob &job) {
        return std::unique_ptr<QWidget>(new PreviewDialog(engine, job));
    }) << 2;
    QTest::newRow("remote folder") << WindowMaker([](RunEngine &, const MirrorJob &job) {
        return std::unique_ptr<QWidget>(new RemoteFolderDialog(job.config, QStringLiteral("/pub")));
    }) << 2;
}

void TestWindowAccessible::dialogControlsAreNamed()
{
    QFETCH(WindowMaker, make);
    QFETCH(int, atLeast);

    AppSettings settings;
    RunEngine engine(settings);
    MirrorJob job = makeJob(QStringLiteral("Photos"), refusingPort(), localRoot->path());
    job.id = QStringLiteral("photos");
    std::unique_ptr<QWidget> dialog = make(engine, job);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QVERIFY2(focusableWidgets(dialog.get()).size() >= atLeast,
             qPrintable(QString::number(focusableWidgets(dialog.get()).size())));
    QVERIFY2(unnamed(dialog.get()).isEmpty(), qPrintable(unnamed(dialog.get()).join(QStringLiteral(", "))));
    dialog->close();
}

QTEST_MAIN(TestWindowAccessible)
#include "tst_windowaccessible.moc"
