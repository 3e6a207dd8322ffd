#pragma once

#include <QObject>

class QMessageBox;

// Keeps every message box of the program wide enough for its title. A box
// with a short text is made narrow, and some window managers then cut its
// title to a few letters ("S…l"); the title bar needs room for the title,
// the window's buttons and its icon.
class MessageBoxWidth : public QObject
{
    Q_OBJECT

public:
    // Watches the message boxes the program opens from now on, also those of
    // QMessageBox's static functions. Once is enough; more calls do nothing.
    static void install();

    // The width a box needs for its title in its title bar.
    static int widthForTitle(const QMessageBox *box);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    static void widen(QMessageBox *box);
};
