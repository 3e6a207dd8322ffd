/*
 * Checks the update dialog's frame, texts, button outcomes and link handling against a fixed
 * UpdateInfo and installed version. initTestCase sets the application name and version, registers
 * test images, and routes http, https and file URLs to a UrlRecorder. Any
 * QDesktopServices::openUrl call then lands in its list and no real browser opens. init clears
 * that list before each test, and cleanupTestCase removes the handlers. Most data-driven tests
 * change one field of sampleInfo() per row, and the screenshots test saves three variants through
 * saveScreenshot.
 */
#include "dialogs/updatedialog.h"
#include "update/updateinfo.h"

#include "dialogscreenshot.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QResource>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Passed to every dialog as the installed version and also set as the application version; the
// version-line rows expect it after "you have".
const QString kCurrent = QStringLiteral("1.0.0");

// Every test starts from this value and changes at most a field or two, so the expected texts are
// built from these strings.
UpdateInfo sampleInfo()
{
    UpdateInfo info;
    info.latestVersion = QStringLiteral("1.1.0");
    info.releaseDate = QStringLiteral("2026-03-01");
    info.downloadUrl = QStringLiteral("https://tolvane.example.com/download/skerrypull-1.1.0");
    info.notesUrl = QStringLiteral("https://tolvane.example.com/notes/1.1.0");
    info.notes = QStringLiteral("What is new in 1.1.0:\n"
                                "- Listings of large folders are twice as fast.\n"
                                "- A dropped control connection is reopened once before the run fails.\n"
                                "- The status panel shows the rate of the last ten seconds.");
    return info;
}

// Stands in for the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Holds URLs in arrival order; init() empties it, so each test sees only the opens it caused.
    QList<QUrl> opened;

public slots:
    // This has to stay a slot: setUrlHandler invokes it through the meta-object system by the name
    // "open".
    void open(const QUrl &url) { opened.append(url); }
};

// Looks up a child by object name and returns null when none matches. Several tests rely on that
// null to check that a widget was left out entirely.
template<typename T> T *child(const QWidget &parent, const char *name)
{
    return parent.findChild<T *>(QLatin1String(name));
}

} // namespace

class TestUpdateDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void frame();
    void heading_data();
    void heading();
    void versionLine_data();
    void versionLine();
    void notes_data();
    void notes();
    void notesLink_data();
    void notesLink();
    void buttons_data();
    void buttons();
    void closingKeepsRemindLater_data();
    void closingKeepsRemindLater();
    void downloadNeedsWebAddress_data();
    void downloadNeedsWebAddress();
    void downloadKeepsItsOwnCopy();
    void icon();
    void screenshots();

private:
    UrlRecorder browser;
};

void TestUpdateDialog::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QCoreApplication::setApplicationVersion(kCurrent);
    // The whole test case fails if the resource file given by the build cannot be registered.
    QVERIFY(QResource::registerResource(QStringLiteral(SKERRYPULL_TEST_IMAGES)));
    // Binds each scheme to browser's open slot, so clicking Download records the URL and nothing
    // is launched on the desktop.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &browser, "open");
}

void TestUpdateDialog::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void TestUpdateDialog::init()
{
    browser.opened.clear();
}

void TestUpdateDialog::frame()
{
    const UpdateDialog dialog(sampleInfo(), kCurrent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Update available"));
    QVERIFY(dialog.isModal());
    // Checks that the class has its own meta-object and does not report a base class name.
    QCOMPARE(dialog.metaObject()->className(), "UpdateDialog");
    // Before any button is pressed, the choice already reads RemindLater, the same value that
    // Escape and close() leave.
    QCOMPARE(dialog.choice(), int(UpdateDialog::RemindLater));

    const auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
    QVERIFY(layout);
    // QMargins takes left, top, right and bottom, so the sides are 20 and the top and bottom are
    // 18 and 16.
    QCOMPARE(layout->contentsMargins(), QMargins(20, 18, 20, 16));
    QCOMPARE(layout->spacing(), 10);

    auto *download = child<QPushButton>(dialog, "downloadButton");
    QVERIFY(download);
    QVERIFY(download->isDefault());
    QCOMPARE(download->text(), QStringLiteral("Download..."));
    QCOMPARE(child<QPushButton>(dialog, "laterButton")->text(), QStringLiteral("Remind Me Later"));
    QCOMPARE(child<QPushButton>(dialog, "skipButton")->text(), QStringLiteral("Skip This Version"));
}

void TestUpdateDialog::heading_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("html");

    QTest::newRow("normal") << false
                            << "<span style='font-size:12pt;font-weight:700;'>"
                               "A new version of Skerrypull is available</span>";
    QTest::newRow("critical") << true
                              << "<span style='font-size:12pt;font-weight:700;color:#c02718;'>"
                                 "Important update available</span>";
}

void TestUpdateDialog::heading()
{
    QFETCH(bool, critical);
    QFETCH(QString, html);

    UpdateInfo info = sampleInfo();
    info.critical = critical;
    const UpdateDialog dialog(info, kCurrent);
    auto *heading = child<QLabel>(dialog, "heading");
    QVERIFY(heading);
    QCOMPARE(heading->text(), html);
    QCOMPARE(heading->textFormat(), Qt::RichText);
    QVERIFY(heading->wordWrap());
    // A critical update cannot be skipped.
    QCOMPARE(child<QPushButton>(dialog, "skipButton") != nullptr, !critical);
    QVERIFY(child<QPushButton>(dialog, "laterButton"));
    QVERIFY(child<QPushButton>(dialog, "downloadButton"));
}

void TestUpdateDialog::versionLine_data()
{
    QTest::addColumn<QString>("releaseDate");
    QTest::addColumn<QString>("line");

    // The line keeps two spaces before "(you have" and three before "Released". When the date is
    // empty, the whole Released part is dropped.
    QTest::newRow("with date") << "2026-03-01" << "Version 1.1.0  (you have 1.0.0)   Released 2026-03-01";
    QTest::newRow("without date") << "" << "Version 1.1.0  (you have 1.0.0)";
    QTest::newRow("date shown as it came")
        << " 1 March 2026 " << "Version 1.1.0  (you have 1.0.0)   Released  1 March 2026 ";
    QTest::newRow("markup stays text")
        << "<b>soon</b>" << "Version 1.1.0  (you have 1.0.0)   Released <b>soon</b>";
}

void TestUpdateDialog::versionLine()
{
    QFETCH(QString, releaseDate);
    QFETCH(QString, line);

    UpdateInfo info = sampleInfo();
    info.releaseDate = releaseDate;
    const UpdateDialog dialog(info, kCurrent);
    auto *label = child<QLabel>(dialog, "versionLine");
    QVERIFY(label);
    QCOMPARE(label->text(), line);
    // Plain-text format is what makes the markup row show the tags literally instead of bold text.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->styleSheet(), QStringLiteral("color:#555;"));
    QVERIFY(label->wordWrap());
}

void TestUpdateDialog::notes_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<int>("height");

    // With notes the dialog is 380 high, and without notes 260; the width is 520 in every row.
    QTest::newRow("with notes") << sampleInfo().notes << 380;
    QTest::newRow("markup shown as text") << "<h1>Big</h1> & <a href='https://x.example.com'>link</a>" << 380;
    QTest::newRow("no notes") << "" << 260;
}

void TestUpdateDialog::notes()
{
    QFETCH(QString, notes);
    QFETCH(int, height);

    UpdateInfo info = sampleInfo();
    info.notes = notes;
    const UpdateDialog dialog(info, kCurrent);
    QCOMPARE(dialog.size(), QSize(520, height));

    auto *notesBrowser = child<QTextBrowser>(dialog, "notesBrowser");
    QCOMPARE(notesBrowser != nullptr, !notes.isEmpty());
    // Counting every QTextBrowser, not only the named one, proves that no unnamed browser is
    // created when the notes are empty.
    QCOMPARE(dialog.findChildren<QTextBrowser *>().size(), notes.isEmpty() ? 0 : 1);
    if (notesBrowser) {
        // For the markup row, toPlainText matching the raw string shows that the tags were shown
        // as text and not rendered.
        QCOMPARE(notesBrowser->toPlainText(), notes);
        QCOMPARE(notesBrowser->minimumHeight(), 110);
        QVERIFY(notesBrowser->openExternalLinks());
    }
}

void TestUpdateDialog::notesLink_data()
{
    QTest::addColumn<QString>("notesUrl");
    QTest::addColumn<QString>("html"); // empty: no link shown

    // Across these rows, only a web address with a host produces a link. The href is HTML-escaped,
    // so "&" becomes "&amp;". Empty, quoted, file, smb and host-less addresses produce no label at
    // all.
    QTest::newRow("web page") << "https://tolvane.example.com/notes/1.1.0"
                              << "<a href=\"https://tolvane.example.com/notes/1.1.0\" "
                                 "style=\"color:#0070c4;\">Full release notes</a>";
    QTest::newRow("ampersand escaped") << "https://tolvane.example.com/n?a=1&b=2"
                                       << "<a href=\"https://tolvane.example.com/n?a=1&amp;b=2\" "
                                          "style=\"color:#0070c4;\">Full release notes</a>";
    // A quote would end the attribute: such an address is not a usable URL.
    QTest::newRow("quote") << "https://tolvane.example.com/n\" onclick=\"x" << "";
    QTest::newRow("none") << "" << "";
    QTest::newRow("local file") << "file:///etc/passwd" << "";
    QTest::newRow("other scheme") << "smb://tolvane.example.com/share" << "";
    QTest::newRow("no host") << "https:///notes" << "";
}

void TestUpdateDialog::notesLink()
{
    QFETCH(QString, notesUrl);
    QFETCH(QString, html);

    UpdateInfo info = sampleInfo();
    info.notesUrl = notesUrl;
    const UpdateDialog dialog(info, kCurrent);
    auto *link = child<QLabel>(dialog, "notesLink");
    // An empty expected html means the label must not exist, not merely that it is blank.
    if (html.isEmpty()) {
        QVERIFY(!link);
        return;
    }
    QVERIFY(link);
    QCOMPARE(link->text(), html);
    QCOMPARE(link->textFormat(), Qt::RichText);
    QVERIFY(link->openExternalLinks());
    // Links respond to both mouse and keyboard, and the text stays selectable.
    QCOMPARE(link->textInteractionFlags(),
             Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

void TestUpdateDialog::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("opensBrowser");

    // Skip and Download accept the dialog while Remind Later rejects it; Download is the only one
    // that opens the browser.
    QTest::newRow("skip") << "skipButton" << int(UpdateDialog::SkipVersion)
                          << int(QDialog::Accepted) << false;
    QTest::newRow("later") << "laterButton" << int(UpdateDialog::RemindLater)
                           << int(QDialog::Rejected) << false;
    QTest::newRow("download") << "downloadButton" << int(UpdateDialog::Download)
                              << int(QDialog::Accepted) << true;
}

void TestUpdateDialog::buttons()
{
    QFETCH(QString, button);
    QFETCH(int, choice);
    QFETCH(int, result);
    QFETCH(bool, opensBrowser);

    UpdateDialog dialog(sampleInfo(), kCurrent);
    // open() shows the dialog without blocking, so the click below runs inside this same function.
    dialog.open();
    auto *pushButton = dialog.findChild<QPushButton *>(button);
    QVERIFY(pushButton);
    QVERIFY(pushButton->isEnabled());
    QTest::mouseClick(pushButton, Qt::LeftButton);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.choice(), choice);
    QCOMPARE(dialog.result(), result);
    if (opensBrowser)
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(sampleInfo().downloadUrl)});
    else
        QVERIFY(browser.opened.isEmpty());
}

void TestUpdateDialog::closingKeepsRemindLater_data()
{
    QTest::addColumn<bool>("critical");
    QTest::newRow("normal") << false;
    QTest::newRow("critical") << true;
}

void TestUpdateDialog::closingKeepsRemindLater()
{
    QFETCH(bool, critical);

    UpdateInfo info = sampleInfo();
    info.critical = critical;
    UpdateDialog escaped(info, kCurrent);
    escaped.open();
    // Escape rejects through QDialog. The choice keeps its RemindLater default, even for a
    // critical update, which has no skip button.
    QTest::keyClick(&escaped, Qt::Key_Escape);
    QVERIFY(!escaped.isVisible());
    QCOMPARE(escaped.choice(), int(UpdateDialog::RemindLater));

    UpdateDialog closed(info, kCurrent);
    closed.open();
    // close() returns true when the close went through; closing also leaves RemindLater and opens
    // nothing.
    QVERIFY(closed.close());
    QCOMPARE(closed.choice(), int(UpdateDialog::RemindLater));
    QVERIFY(browser.opened.isEmpty());
}

void TestUpdateDialog::downloadNeedsWebAddress_data()
{
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<bool>("enabled");

    // Only http and https addresses that parse enable the button. Empty, file, scheme-less and
    // unparsable addresses disable it.
    QTest::newRow("https") << "https://tolvane.example.com/download" << true;
    QTest::newRow("http") << "http://tolvane.example.com/download" << true;
    QTest::newRow("none") << "" << false;
    QTest::newRow("local file") << "file:///usr/bin/env" << false;
    QTest::newRow("no scheme") << "tolvane.example.com/download" << false;
    // The space inside the host makes the URL invalid.
    QTest::newRow("unparsable") << "https://exa mple.com/download" << false;
}

void TestUpdateDialog::downloadNeedsWebAddress()
{
    QFETCH(QString, downloadUrl);
    QFETCH(bool, enabled);

    UpdateInfo info = sampleInfo();
    info.downloadUrl = downloadUrl;
    UpdateDialog dialog(info, kCurrent);
    QCOMPARE(child<QPushButton>(dialog, "downloadButton")->isEnabled(), enabled);

    dialog.open();
    // A disabled button emits no clicked signal, so this click must leave the dialog open and the
    // recorder empty.
    QTest::mouseClick(child<QPushButton>(dialog, "downloadButton"), Qt::LeftButton);
    if (enabled) {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.choice(), int(UpdateDialog::Download));
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(downloadUrl)});
        return;
    }
    // A disabled button does nothing; the others still work.
    QVERIFY(dialog.isVisible());
    QVERIFY(browser.opened.isEmpty());
    QTest::mouseClick(child<QPushButton>(dialog, "skipButton"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.choice(), int(UpdateDialog::SkipVersion));
}

void TestUpdateDialog::downloadKeepsItsOwnCopy()
{
    // The caller's UpdateInfo is changed and then freed after construction. Download must still
    // open the original address, which holds only if the dialog keeps its own copy.
    auto info = std::make_unique<UpdateInfo>(sampleInfo());
    UpdateDialog dialog(*info, kCurrent);
    info->downloadUrl = QStringLiteral("https://elsewhere.example.net/");
    info.reset();

    dialog.open();
    QTest::mouseClick(child<QPushButton>(dialog, "downloadButton"), Qt::LeftButton);
    // The expected address comes from a fresh sampleInfo(), because info is already gone.
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(sampleInfo().downloadUrl)});
}

void TestUpdateDialog::icon()
{
    const UpdateDialog dialog(sampleInfo(), kCurrent);
    auto *icon = child<QLabel>(dialog, "icon");
    QVERIFY(icon);
    const QPixmap pixmap = icon->pixmap();
    QVERIFY(!pixmap.isNull());
    // At ratio 2 the pixmap must be 88 device pixels high and still report 44.0
    // device-independent. At ratio 1.5, int() gives 66.
    const qreal ratio = dialog.devicePixelRatio();
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    // 44 logical pixels high, drawn from as many device pixels.
    QCOMPARE(pixmap.height(), int(44 * ratio));
    QCOMPARE(pixmap.deviceIndependentSize().height(), 44.0);
    // The square image stays square.
    QCOMPARE(pixmap.width(), pixmap.height());
}

void TestUpdateDialog::screenshots()
{
    UpdateDialog normal(sampleInfo(), kCurrent);
    // The returned path is empty when nothing was saved. The file is read back to confirm that it
    // was written at device-pixel size.
    const QString normalShot = saveScreenshot(&normal, QStringLiteral("updatedialog"));
    QVERIFY(!normalShot.isEmpty());
    QCOMPARE(QImage(normalShot).size(), normal.size() * normal.devicePixelRatio());

    UpdateInfo important = sampleInfo();
    important.critical = true;
    // A critical update with no release date: the heading is red, there is no skip button, and the
    // version line has no "Released" part.
    important.releaseDate.clear();
    UpdateDialog critical(important, kCurrent);
    QVERIFY(!saveScreenshot(&critical, QStringLiteral("updatedialog-critical")).isEmpty());

    // Only the version is set, so there are no notes and the dialog takes the 260-pixel height.
    UpdateInfo bare;
    bare.latestVersion = QStringLiteral("1.0.1");
    UpdateDialog plain(bare, kCurrent);
    const QString plainShot = saveScreenshot(&plain, QStringLiteral("updatedialog-nonotes"));
    QVERIFY(!plainShot.isEmpty());
    QCOMPARE(plain.height(), 260);
}

QTEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
