/*
 * Checks AboutDialog through its named child widgets: the frame and the order of its layout, its
 * texts and links, OK closing it, a fixed size, and how the logo is scaled into a box of 400 x 70
 * logical pixels or replaced by a text heading when its file cannot be read. initTestCase sets the
 * application metadata the dialog reads and prepares a temporary folder. logoScaling writes one
 * generated image per data row into that folder and opens the dialog on it through
 * AboutDialogWithLogo. missingLogoShowsName and screenshots point it at a file that does not exist
 * there.
 */
#include "dialogs/aboutdialog.h"

#include "dialogscreenshot.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Shows the image of the given file in place of the embedded logo.
class AboutDialogWithLogo : public AboutDialog
{
public:
    // Passes the path to the AboutDialog constructor that takes a logo file and a parent, so a
    // test can show any image, or a missing file, as the logo.
    explicit AboutDialogWithLogo(const QString &logoPath)
        : AboutDialog(logoPath, nullptr)
    {
    }
};

// The heading expected when no logo image can be read: two bold 22 pt spans in different colours,
// compared as exact rich text.
const QString kTwoColourHeading = QStringLiteral(
    "<span style='font-size:22pt;font-weight:700;color:#0d2149;'>Skerry</span>"
    "<span style='font-size:22pt;font-weight:700;color:#ff4d0d;'>pull</span>");

QLabel *logoOf(const QDialog &dialog)
{
    // Looks the label up by object name; returns nullptr when no child is named logo.
    return dialog.findChild<QLabel *>(QStringLiteral("logo"));
}

// One entry per layout item: a widget's object name, "space N" or "stretch".
QStringList layoutOutline(const QVBoxLayout &layout)
{
    QStringList outline;
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem *item = layout.itemAt(i);
        // A stretch is itself a spacer item, so the stretch factor is checked before spacerItem;
        // in the other order addStretch would be listed as "space 0".
        if (item->widget())
            outline.append(item->widget()->objectName());
        else if (layout.stretch(i) > 0)
            outline.append(QStringLiteral("stretch %1").arg(layout.stretch(i)));
        else if (item->spacerItem())
            outline.append(QStringLiteral("space %1").arg(item->spacerItem()->sizeHint().height()));
        else
            outline.append(QStringLiteral("?"));
    }
    return outline;
}

} // namespace

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void frame();
    void layoutOrder();
    void texts();
    void links();
    void okCloses();
    void fixedSize();
    void embeddedLogo();
    void logoScaling_data();
    void logoScaling();
    void missingLogoShowsName();
    void screenshots();

private:
    QTemporaryDir images;
};

void TestAboutDialog::initTestCase()
{
    // What the program sets at start-up.
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Skerrypull"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // QVERIFY in initTestCase aborts the whole test case, so no test runs without the resource
    // file or with an invalid temporary folder.
    QVERIFY(QResource::registerResource(QStringLiteral(SKERRYPULL_TEST_IMAGES)));
    QVERIFY(images.isValid());
}

void TestAboutDialog::frame()
{
    const AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Skerrypull"));
    QVERIFY(dialog.isModal());
    // The context help button that dialog title bars can carry must be switched off.
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    // The class name only reads "AboutDialog" when the class declares Q_OBJECT; without it the
    // base class's name would be reported.
    QCOMPARE(dialog.metaObject()->className(), "AboutDialog");

    const auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(24, 32, 24, 20));
    QCOMPARE(layout->spacing(), 0);
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    QCOMPARE(labels.size(), 6);
    for (const QLabel *label : labels)
        QCOMPARE(label->alignment(), Qt::AlignCenter);
}

void TestAboutDialog::layoutOrder()
{
    const AboutDialog dialog;
    const auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
    QVERIFY(layout);
    // siteLink appears twice because both link labels share one object name; the space entries pin
    // the exact gaps between the rows.
    const QStringList expected = {
        QStringLiteral("logo"),      QStringLiteral("space 20"),  QStringLiteral("version"),
        QStringLiteral("space 10"),  QStringLiteral("description"), QStringLiteral("space 20"),
        QStringLiteral("copyright"), QStringLiteral("space 22"),  QStringLiteral("siteLink"),
        QStringLiteral("space 7"),   QStringLiteral("siteLink"),  QStringLiteral("space 7"),
        QStringLiteral("stretch 1"), QStringLiteral("buttons"),
    };
    QCOMPARE(layoutOutline(*layout), expected);
    // The last item, the button box, is aligned to the right.
    QCOMPARE(layout->itemAt(layout->count() - 1)->alignment(), Qt::AlignRight);
}

void TestAboutDialog::texts()
{
    const AboutDialog dialog;
    auto *version = dialog.findChild<QLabel *>(QStringLiteral("version"));
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("Version 1.0.0"));
    QCOMPARE(version->font().weight(), QFont::Bold);
    QVERIFY(version->wordWrap());

    auto *description = dialog.findChild<QLabel *>(QStringLiteral("description"));
    QVERIFY(description);
    QCOMPARE(description->text(),
             QStringLiteral("Scheduled FTP mirroring and archive retrieval, part of the Tolvane suite."));
    QVERIFY(description->wordWrap());

    auto *copyright = dialog.findChild<QLabel *>(QStringLiteral("copyright"));
    QVERIFY(copyright);
    QCOMPARE(copyright->textFormat(), Qt::PlainText);
    QVERIFY(copyright->wordWrap());
    QVERIFY(!copyright->text().contains(QLatin1Char('\n')));
    QVERIFY2(copyright->text().contains(QRegularExpression(QStringLiteral("\\b20\\d\\d\\b"))),
             qPrintable(copyright->text()));
    QVERIFY(copyright->text().contains(QStringLiteral("Tolvane")));
}

void TestAboutDialog::links()
{
    const AboutDialog dialog;
    const QList<QLabel *> links = dialog.findChildren<QLabel *>(QStringLiteral("siteLink"));
    QCOMPARE(links.size(), 2);
    // Anchored at both ends, so the label holds nothing but one link; group 1 is the href and
    // group 2 the text shown.
    const QRegularExpression pattern(
        QStringLiteral("^<a href=\"([^\"]+)\" style=\"color:#0070c4;\">([^<]+)</a>$"));
    QStringList urls;
    for (const QLabel *link : links) {
        const QRegularExpressionMatch match = pattern.match(link->text());
        QVERIFY2(match.hasMatch(), qPrintable(link->text()));
        // The address is both the target and the visible text.
        QCOMPARE(match.captured(2), match.captured(1));
        const QUrl url(match.captured(1));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        // Reserved documentation domains only.
        QVERIFY2(url.host().endsWith(QStringLiteral(".example.com")), qPrintable(url.host()));
        urls.append(url.toString());

        QCOMPARE(link->textFormat(), Qt::RichText);
        QVERIFY(link->wordWrap());
        QVERIFY(link->openExternalLinks());
        // Exactly these flags: the text can be selected and the link followed by mouse and by
        // keyboard, but nothing can be edited.
        QCOMPARE(link->textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    }
    // Two different addresses, not one link repeated.
    QVERIFY(urls.at(0) != urls.at(1));
}

void TestAboutDialog::okCloses()
{
    AboutDialog dialog;
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
    QVERIFY(box);
    QCOMPARE(box->buttons().size(), 1);
    QPushButton *ok = box->button(QDialogButtonBox::Ok);
    QVERIFY(ok);
    QCOMPARE(ok->minimumWidth(), 96);

    // open() shows the dialog without blocking, unlike exec(), so the click can follow on the same
    // thread.
    dialog.open();
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestAboutDialog::fixedSize()
{
    AboutDialog dialog;
    const QSize size = dialog.size();
    QVERIFY(size.width() >= 516);
    QVERIFY(size.height() >= 338);
    // Equal minimum and maximum sizes lock the window, so both resizes below leave it as it was.
    QCOMPARE(dialog.minimumSize(), size);
    QCOMPARE(dialog.maximumSize(), size);
    // Large enough for everything it holds.
    QVERIFY(size.width() >= dialog.sizeHint().width());
    QVERIFY(size.height() >= dialog.sizeHint().height());

    // Shown first so the resizes go to a real window rather than to a hidden widget.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.resize(size + QSize(200, 150));
    QCOMPARE(dialog.size(), size);
    dialog.resize(size - QSize(100, 100));
    QCOMPARE(dialog.size(), size);
}

void TestAboutDialog::embeddedLogo()
{
    const AboutDialog dialog;
    QLabel *logo = logoOf(dialog);
    QVERIFY(logo);
    QVERIFY(logo->text().isEmpty());
    const QPixmap pixmap = logo->pixmap();
    QVERIFY(!pixmap.isNull());
    // The 820 x 160 logo fits 400 x 70 by its height.
    QCOMPARE(qRound(pixmap.deviceIndependentSize().height()), 70);
    QVERIFY(pixmap.deviceIndependentSize().width() <= 400);
}

void TestAboutDialog::logoScaling_data()
{
    QTest::addColumn<QSize>("imageSize"); // empty: the real logo file
    QTest::addColumn<QSizeF>("shown");    // in logical pixels

    // The image keeps its aspect ratio and is scaled by the smaller of 400/width and 70/height:
    // for 820 x 160 that is 70/160 = 0.4375, giving 820 x 0.4375 = 358.75 by 70.
    QTest::newRow("the logo, 820 x 160") << QSize() << QSizeF(358.75, 70);
    QTest::newRow("square") << QSize(300, 300) << QSizeF(70, 70);
    // Limited by its width instead: 400/2000 = 0.2 turns 2000 x 100 into 400 x 20.
    QTest::newRow("very wide") << QSize(2000, 100) << QSizeF(400, 20);
    QTest::newRow("tall") << QSize(50, 500) << QSizeF(7, 70);
    // Small images are enlarged too: min(400/100, 70/20) = 3.5 turns 100 x 20 into 350 x 70.
    QTest::newRow("small, enlarged to fit") << QSize(100, 20) << QSizeF(350, 70);
    QTest::newRow("exactly the box") << QSize(400, 70) << QSizeF(400, 70);
}

void TestAboutDialog::logoScaling()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSizeF, shown);

    QString path = QStringLiteral(SKERRYPULL_LOGO_FILE);
    // A default QSize() is invalid, which selects the real logo file; any other size writes a
    // plain filled image of that size into the temporary folder.
    if (imageSize.isValid()) {
        QImage image(imageSize, QImage::Format_ARGB32);
        image.fill(QColor(13, 33, 73));
        const QString name = QStringLiteral("logo-%1x%2.png").arg(imageSize.width()).arg(imageSize.height());
        path = images.filePath(name);
        QVERIFY(image.save(path));
    }

    const AboutDialogWithLogo dialog(path);
    const QPixmap pixmap = logoOf(dialog)->pixmap();
    QVERIFY(!pixmap.isNull());
    const qreal ratio = dialog.devicePixelRatio();
    // The pixmap carries the dialog's device pixel ratio, so at ratio 2 it has twice as many
    // pixels as its logical size in each direction.
    QCOMPARE(pixmap.devicePixelRatio(), ratio);

    // Never beyond 400 x 70 logical pixels; sharp, because every logical
    // pixel has `ratio` device pixels behind it. One device pixel of
    // rounding either way.
    const QSizeF logical = pixmap.deviceIndependentSize();
    QVERIFY(logical.width() <= 400 && logical.height() <= 70);
    const QString actual = QStringLiteral("%1 x %2").arg(pixmap.width()).arg(pixmap.height());
    // At ratio 2 the logo row expects a width of 358.75 x 2 = 717.5, so 717 and 718 both pass.
    QVERIFY2(qAbs(pixmap.width() - shown.width() * ratio) <= 1.0, qPrintable(actual));
    QVERIFY2(qAbs(pixmap.height() - shown.height() * ratio) <= 1.0, qPrintable(actual));
}

void TestAboutDialog::missingLogoShowsName()
{
    const AboutDialogWithLogo dialog(images.filePath(QStringLiteral("no-such-logo.png")));
    QLabel *logo = logoOf(dialog);
    QVERIFY(logo);
    QVERIFY(logo->pixmap().isNull());
    QCOMPARE(logo->textFormat(), Qt::RichText);
    QCOMPARE(logo->text(), kTwoColourHeading);
    QCOMPARE(logo->alignment(), Qt::AlignCenter);
    // Everything else is still there.
    QCOMPARE(dialog.findChildren<QLabel *>(QStringLiteral("siteLink")).size(), 2);
    // Without a logo the dialog still keeps its minimum size of 516 x 338.
    QVERIFY(dialog.width() >= 516 && dialog.height() >= 338);
}

void TestAboutDialog::screenshots()
{
    AboutDialog withLogo;
    const QString shot = saveScreenshot(&withLogo, QStringLiteral("aboutdialog"));
    QVERIFY(!shot.isEmpty());
    // grab() renders at the widget's device pixel ratio, so the image in pixels is the logical
    // size times that ratio.
    QCOMPARE(QImage(shot).size(), withLogo.size() * withLogo.devicePixelRatio());

    AboutDialogWithLogo withoutLogo(images.filePath(QStringLiteral("no-such-logo.png")));
    QVERIFY(!saveScreenshot(&withoutLogo, QStringLiteral("aboutdialog-nologo")).isEmpty());
}

// QTEST_MAIN creates a QApplication, which every test here needs because it builds widgets.
QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
