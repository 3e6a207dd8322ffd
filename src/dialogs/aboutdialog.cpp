#include "dialogs/aboutdialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// In device-independent pixels; logoLabel multiplies it by the device pixel ratio before scaling.
const QSize kLogoBox(400, 70);
// Lower bounds of the fixed size: the constructor takes the larger of these and the layout's size
// hint, so longer translated text still fits.
constexpr int kMinimumWidth = 516;
constexpr int kMinimumHeight = 338;
constexpr int kOkButtonMinimumWidth = 96;

const char kMakerSite[] = "https://tolvane.example.com";
const char kProductSite[] = "https://skerrypull.example.com";
const char kLinkColour[] = "#0070c4";

QLabel *centredLabel(const QString &text, Qt::TextFormat format)
{
    auto *label = new QLabel(text);
    label->setTextFormat(format);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Two colours for the two halves of the name: "Skerry" and "pull".
QString nameHeadingHtml(const QString &name)
{
    // Splits at six characters whatever the name: the first six get one colour, the rest the
    // other, and a name of six characters or fewer leaves the second span empty. Both halves are
    // escaped because the label shows rich text.
    return QStringLiteral("<span style='font-size:22pt;font-weight:700;color:#0d2149;'>%1</span>"
                          "<span style='font-size:22pt;font-weight:700;color:#ff4d0d;'>%2</span>")
        .arg(name.left(6).toHtmlEscaped(), name.mid(6).toHtmlEscaped());
}

QLabel *linkLabel(const QString &url)
{
    // The same escaped URL fills both %1 places, as the link target and as the visible text.
    auto *label = centredLabel(QStringLiteral("<a href=\"%1\" style=\"color:%2;\">%1</a>")
                                   .arg(url.toHtmlEscaped(), QLatin1String(kLinkColour)),
                               Qt::RichText);
    // With external links opened by the label itself, a click goes to the system's browser without
    // any slot here; TextBrowserInteraction also lets the keyboard reach the link.
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

} // namespace

// The public constructor always shows the embedded resource logo; only a subclass can pass another
// path.
AboutDialog::AboutDialog(QWidget *parent)
    : AboutDialog(QStringLiteral(":/logo.png"), parent)
{
}

AboutDialog::AboutDialog(const QString &logoPath, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("About %1").arg(QCoreApplication::applicationName()));
    setModal(true);
    // Removes the title bar's help button, which the dialog has no help for.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 32, 24, 20);
    layout->setSpacing(0);

    layout->addWidget(logoLabel(logoPath));
    layout->addSpacing(20);

    QLabel *version =
        centredLabel(tr("Version %1").arg(QCoreApplication::applicationVersion()), Qt::PlainText);
    version->setObjectName(QStringLiteral("version"));
    QFont bold = version->font();
    bold.setWeight(QFont::Bold);
    version->setFont(bold);
    layout->addWidget(version);
    layout->addSpacing(10);

    QLabel *description =
        centredLabel(tr("Scheduled FTP mirroring and archive retrieval, part of the %1 suite.")
                         .arg(QCoreApplication::organizationName()),
                     Qt::PlainText);
    description->setObjectName(QStringLiteral("description"));
    layout->addWidget(description);
    layout->addSpacing(20);

    QLabel *copyright = centredLabel(tr("Copyright © 2026 Tolvane (tolvane.example.com)"), Qt::PlainText);
    copyright->setObjectName(QStringLiteral("copyright"));
    layout->addWidget(copyright);
    layout->addSpacing(22);

    // Both links get the same object name, so they are told apart by their order in the layout.
    for (const char *site : {kMakerSite, kProductSite}) {
        QLabel *link = linkLabel(QLatin1String(site));
        link->setObjectName(QStringLiteral("siteLink"));
        layout->addWidget(link);
        layout->addSpacing(7);
    }
    // Takes up the height the minimum size adds, keeping the button at the bottom.
    layout->addStretch(1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setMinimumWidth(kOkButtonMinimumWidth);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 0, Qt::AlignRight);

    // The hint is read after every widget is in the layout. Example: a hint of 480 by 360 gives a
    // fixed size of 516 by 360.
    const QSize hint = sizeHint();
    setFixedSize(qMax(hint.width(), kMinimumWidth), qMax(hint.height(), kMinimumHeight));
}

QLabel *AboutDialog::logoLabel(const QString &logoPath) const
{
    const QImage logo(logoPath);
    if (logo.isNull()) {
        QLabel *heading = centredLabel(nameHeadingHtml(QCoreApplication::applicationName()), Qt::RichText);
        heading->setObjectName(QStringLiteral("logo"));
        // A heading that wrapped would break the name into two lines.
        heading->setWordWrap(false);
        return heading;
    }

    // Scaling into the box times the ratio and then giving the image that ratio makes it show at
    // the box's logical size but with all the screen's pixels: at ratio 2 it is scaled to fit
    // within 800 by 140. KeepAspectRatio keeps its shape, so one side may end up shorter than the
    // box.
    const qreal ratio = devicePixelRatio();
    const QSize box(qRound(kLogoBox.width() * ratio), qRound(kLogoBox.height() * ratio));
    QImage scaled = logo.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);

    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("logo"));
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(QPixmap::fromImage(scaled));
    return label;
}
