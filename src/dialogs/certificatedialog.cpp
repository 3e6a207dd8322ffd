/*
 * Builds the trust question as an introduction, a form of details and Trust and Cancel buttons.
 * isHostKey() on the details picks one of two layouts: the SSH wording with key type and
 * fingerprint in OpenSSH style, or the TLS wording with subject, issuer, validity and SHA-256
 * fingerprint. The server row and the list of reasons appear in both. The dialog only answers
 * through accept or reject; storing a fingerprint is left to whoever opens it.
 */
#include "dialogs/certificatedialog.h"

#include "model/certificatetrust.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Plain text, so names taken from the certificate show exactly as sent and are never read as
// markup; selectable, so the user can copy them to compare.
QLabel *selectableLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// Both ends are shown in local time in the locale's short format; their order lies in a
// translatable string, so a language can put them another way round.
QString validityText(const CertificateDetails &certificate)
{
    const QLocale locale;
    return QCoreApplication::translate("CertificateDialog", "%1 to %2")
        .arg(locale.toString(certificate.notBefore.toLocalTime(), QLocale::ShortFormat),
             locale.toString(certificate.notAfter.toLocalTime(), QLocale::ShortFormat));
}

} // namespace

CertificateDialog::CertificateDialog(const QString &jobName, const CertificateDetails &certificate,
                                     QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *form = new QFormLayout;
    form->addRow(tr("Server:"), selectableLabel(certificate.host, this));
    if (certificate.isHostKey()) {
        setWindowTitle(tr("Unknown host key - %1").arg(QApplication::applicationName()));
        intro->setText(hostKeyIntro(jobName));
        addHostKeyRows(*form, certificate);
    } else {
        setWindowTitle(tr("Untrusted certificate - %1").arg(QApplication::applicationName()));
        intro->setText(certificateIntro(jobName));
        addCertificateRows(*form, certificate);
    }
    // One reason per line; an empty list leaves the label empty but the row still shows.
    QLabel *problems = selectableLabel(certificate.problems.join(QLatin1Char('\n')), this);
    problems->setObjectName(QStringLiteral("problemsLabel"));
    form->addRow(tr("Not trusted because:"), problems);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(this);
    // The accept role makes Trust emit accepted, so exec() returns Accepted only for Trust; Cancel
    // and closing the window reject.
    m_trust = buttons->addButton(tr("Trust"), QDialogButtonBox::AcceptRole);
    m_trust->setObjectName(QStringLiteral("trustButton"));
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // The safe answer is the one Enter gives.
    m_cancel->setDefault(true);
    // Without this, Trust would become the default button whenever it took the focus.
    m_trust->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The width is fixed so long fingerprints and names have room; the height follows from the
    // wrapped text at that width.
    resize(620, sizeHint().height());
}

QString CertificateDialog::certificateIntro(const QString &jobName)
{
    return tr("The server of '%1' presented a certificate that nothing on this computer "
              "vouches for. Nothing has been sent to it yet.\n\nTrust it only if you know "
              "it is that server's own certificate, for example because its fingerprint "
              "matches the one the server's administrator gave you. Skerrypull then stores "
              "the fingerprint with the job and accepts this certificate, and only this "
              "one, from now on.")
        .arg(jobName);
}

QString CertificateDialog::hostKeyIntro(const QString &jobName)
{
    return tr("The SSH server of '%1' presented a host key that is neither in your ~/.ssh/known_hosts "
              "nor stored with the job. Nothing has been sent to it yet: no user name, password or key."
              "\n\nTrust it only if you know it is that server's own key, for example because its "
              "fingerprint matches the one the server's administrator gave you (ssh-keygen -l prints it on "
              "the server). Skerrypull then stores the fingerprint with the job and accepts this key, and "
              "only this one, from now on.")
        .arg(jobName);
}

void CertificateDialog::addCertificateRows(QFormLayout &form, const CertificateDetails &certificate)
{
    form.addRow(tr("Subject:"), selectableLabel(certificate.subject, this));
    form.addRow(tr("Issuer:"), selectableLabel(certificate.issuer, this));
    form.addRow(tr("Valid:"), selectableLabel(validityText(certificate), this));
    // The certificate and the host key both keep their fingerprint in the sha256 field; only the
    // formatting differs between the two layouts.
    form.addRow(tr("SHA-256:"), fingerprintLabel(displayedFingerprint(certificate.sha256)));
}

void CertificateDialog::addHostKeyRows(QFormLayout &form, const CertificateDetails &hostKey)
{
    form.addRow(tr("Key type:"), selectableLabel(hostKey.keyType, this));
    form.addRow(tr("Fingerprint:"), fingerprintLabel(openSshFingerprint(hostKey.sha256)));
}

QLabel *CertificateDialog::fingerprintLabel(const QString &fingerprint)
{
    QLabel *label = selectableLabel(fingerprint, this);
    label->setObjectName(QStringLiteral("fingerprintLabel"));
    // A fixed-width font keeps the characters of a fingerprint in even columns for comparing by
    // eye.
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return label;
}
