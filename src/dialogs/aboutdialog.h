#pragma once

#include <QDialog>
#include <QString>

class QLabel;

// The program's About box: logo, version, description, copyright and the two
// web sites. Run with exec() and discarded.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);

protected:
    // Shows the image at `logoPath` instead of the embedded logo; when it
    // cannot be loaded, the product name stands in its place.
    AboutDialog(const QString &logoPath, QWidget *parent);

private:
    QLabel *logoLabel(const QString &logoPath) const;
};
