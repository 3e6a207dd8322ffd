#pragma once

#include "model/certificatedetails.h"

#include <QDialog>

class QFormLayout;
class QLabel;
class QPushButton;

// Asks whether to trust a server certificate that nobody vouches for: shows
// who it names, who issued it, how long it is valid, its SHA-256 fingerprint
// and why it is not trusted. An SSH server's host key is asked about the same
// way, with its type and its fingerprint as OpenSSH prints it. Accepted means
// "Trust".
class CertificateDialog : public QDialog
{
    Q_OBJECT

public:
    CertificateDialog(const QString &jobName, const CertificateDetails &certificate, QWidget *parent = nullptr);

    QPushButton *trustButton() const { return m_trust; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    static QString certificateIntro(const QString &jobName);
    static QString hostKeyIntro(const QString &jobName);
    void addCertificateRows(QFormLayout &form, const CertificateDetails &certificate);
    void addHostKeyRows(QFormLayout &form, const CertificateDetails &hostKey);
    QLabel *fingerprintLabel(const QString &fingerprint);

    QPushButton *m_trust = nullptr;
    QPushButton *m_cancel = nullptr;
};
