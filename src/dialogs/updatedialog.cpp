/*
 * Shows a newer version's heading, version line, optional notes and notes link, and a row of
 * buttons, then records which button the user chose. Text that comes with the update info is shown
 * as plain or escaped text. Links are offered only when they are http or https addresses with a
 * host, and the download button stays disabled otherwise.
 */
#include "dialogs/updatedialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kIconHeight = 44;
constexpr int kWidth = 520;
constexpr int kHeightWithNotes = 380;
constexpr int kHeightWithoutNotes = 260;

// The addresses come from the network: only web pages are handed to the
// desktop, never files or other schemes a desktop might act on.
bool isWebUrl(const QString &text)
{
    // StrictMode makes a malformed address invalid rather than repaired. An address with a "file"
    // or "javascript" scheme, or one without a host, returns false.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

QLabel *iconLabel(qreal devicePixelRatio)
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("icon"));
    const QImage image(QStringLiteral(":/Skerrypull.png"));
    if (!image.isNull()) {
        // The image is scaled to physical pixels and then tagged with the ratio, so it shows 44
        // logical pixels tall: at a ratio of 2 it holds 88 rows. A missing resource leaves the
        // label empty.
        QImage scaled = image.scaledToHeight(int(kIconHeight * devicePixelRatio), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(devicePixelRatio);
        label->setPixmap(QPixmap::fromImage(scaled));
    }
    return label;
}

QString headingHtml(bool critical)
{
    if (critical) {
        // Escaped because the translated text and the application name go into rich text.
        return QStringLiteral("<span style='font-size:12pt;font-weight:700;color:#c02718;'>%1</span>")
            .arg(UpdateDialog::tr("Important update available").toHtmlEscaped());
    }
    return QStringLiteral("<span style='font-size:12pt;font-weight:700;'>%1</span>")
        .arg(UpdateDialog::tr("A new version of %1 is available")
                 .arg(QCoreApplication::applicationName())
                 .toHtmlEscaped());
}

QString versionLine(const UpdateInfo &info, const QString &currentVersion)
{
    QString line = UpdateDialog::tr("Version %1  (you have %2)").arg(info.latestVersion, currentVersion);
    // The release part is added only when a date came with the info.
    if (!info.releaseDate.isEmpty())
        line += UpdateDialog::tr("   Released %1").arg(info.releaseDate);
    return line;
}

QLabel *notesLinkLabel(const QString &notesUrl)
{
    auto *label = new QLabel(
        QStringLiteral("<a href=\"%1\" style=\"color:#0070c4;\">%2</a>")
            .arg(notesUrl.toHtmlEscaped(), UpdateDialog::tr("Full release notes").toHtmlEscaped()));
    label->setObjectName(QStringLiteral("notesLink"));
    label->setTextFormat(Qt::RichText);
    // A click opens the link through the desktop without any handler in this dialog.
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(const UpdateInfo &info, const QString &currentVersion, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Update available"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addLayout(buildHeader(info, currentVersion));

    if (!info.notes.isEmpty()) {
        auto *browser = new QTextBrowser;
        browser->setObjectName(QStringLiteral("notesBrowser"));
        // Plain text, so notes from the network are never read as HTML.
        browser->setPlainText(info.notes);
        browser->setMinimumHeight(110);
        browser->setOpenExternalLinks(true);
        // Stretch factor 1 lets the notes take any extra height when the dialog grows.
        layout->addWidget(browser, 1);
    }
    if (isWebUrl(info.notesUrl))
        layout->addWidget(notesLinkLabel(info.notesUrl));

    layout->addLayout(buildButtonRow(info));
    // The dialog is shorter when there are no notes to show.
    resize(kWidth, info.notes.isEmpty() ? kHeightWithoutNotes : kHeightWithNotes);
}

QLayout *UpdateDialog::buildHeader(const UpdateInfo &info, const QString &currentVersion)
{
    auto *heading = new QLabel(headingHtml(info.critical));
    heading->setObjectName(QStringLiteral("heading"));
    heading->setTextFormat(Qt::RichText);
    heading->setWordWrap(true);

    // Plain text: the version and date come from the network.
    auto *version = new QLabel(versionLine(info, currentVersion));
    version->setObjectName(QStringLiteral("versionLine"));
    version->setTextFormat(Qt::PlainText);
    version->setWordWrap(true);
    version->setStyleSheet(QStringLiteral("color:#555;"));

    auto *text = new QVBoxLayout;
    text->addWidget(heading);
    text->addWidget(version);
    text->addStretch(1);

    auto *header = new QHBoxLayout;
    header->addWidget(iconLabel(devicePixelRatio()), 0, Qt::AlignTop);
    header->addSpacing(10);
    header->addLayout(text, 1);
    return header;
}

QLayout *UpdateDialog::buildButtonRow(const UpdateInfo &info)
{
    auto *row = new QHBoxLayout;
    // A critical update cannot be skipped: the skip button is not created.
    if (!info.critical) {
        auto *skip = new QPushButton(tr("Skip This Version"));
        skip->setObjectName(QStringLiteral("skipButton"));
        connect(skip, &QPushButton::clicked, this, [this] {
            userChoice = SkipVersion;
            accept();
        });
        row->addWidget(skip);
    }
    row->addStretch(1);

    auto *later = new QPushButton(tr("Remind Me Later"));
    later->setObjectName(QStringLiteral("laterButton"));
    connect(later, &QPushButton::clicked, this, [this] {
        userChoice = RemindLater;
        // Rejecting keeps userChoice at RemindLater, which also covers closing the window.
        reject();
    });
    row->addWidget(later);

    auto *download = new QPushButton(tr("Download..."));
    download->setObjectName(QStringLiteral("downloadButton"));
    // Enter triggers download, and does nothing when the button is disabled.
    download->setDefault(true);
    download->setEnabled(isWebUrl(info.downloadUrl));
    // The button keeps its own copy, whatever becomes of the caller's info.
    const QUrl downloadUrl(info.downloadUrl, QUrl::StrictMode);
    connect(download, &QPushButton::clicked, this, [this, downloadUrl] {
        // The choice is recorded and the dialog closes whether or not the desktop opened the
        // address.
        userChoice = Download;
        QDesktopServices::openUrl(downloadUrl);
        accept();
    });
    row->addWidget(download);
    return row;
}
