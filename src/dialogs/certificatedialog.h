#pragma once

#include "model/certificatedetails.h"

#include <QDialog>

class QPushButton;

// Asks whether to trust a server certificate that nobody vouches for: shows
// who it names, who issued it, how long it is valid, its SHA-256 fingerprint
// and why it is not trusted. Accepted means "Trust".
class CertificateDialog : public QDialog
{
    Q_OBJECT

public:
    CertificateDialog(const QString &jobName, const CertificateDetails &certificate, QWidget *parent = nullptr);

    QPushButton *trustButton() const { return m_trust; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPushButton *m_trust = nullptr;
    QPushButton *m_cancel = nullptr;
};
