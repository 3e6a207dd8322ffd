#include "modaldriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

ModalDriver::ModalDriver()
{
    connect(&pollTimer, &QTimer::timeout, this, &ModalDriver::poll);
    pollTimer.start(10);
}

void ModalDriver::expect(Answer answer)
{
    answers.append(std::move(answer));
}

void ModalDriver::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == answering)
        return;
    answering = modal;
    // Answered from a posted call rather than from this timer, so an answer
    // that itself opens a modal (pressing OK on an invalid form) is answered
    // in turn: Qt does not re-enter a timer that is still being handled.
    QMetaObject::invokeMethod(
        this, [this, target = QPointer<QWidget>(modal)] { answer(target); }, Qt::QueuedConnection);
}

void ModalDriver::answer(QPointer<QWidget> modal)
{
    if (modal) {
        if (answers.isEmpty()) {
            unexpectedModals.append(describe(modal));
        } else {
            const Answer next = answers.takeFirst();
            next(modal);
        }
        if (modal && modal->isVisible())
            close(modal);
    }
    answering = nullptr;
}

QString ModalDriver::describe(QWidget *modal)
{
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        return QStringLiteral("message box '%1'").arg(box->text());
    return QString::fromLatin1(modal->metaObject()->className());
}

void ModalDriver::close(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->done(QDialog::Rejected);
    else
        modal->close();
}

ModalDriver::Answer acknowledgeMessage(SeenMessage *seen)
{
    return [seen](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return; // the driver closes it; `seen` stays unseen and the test fails on that
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        QAbstractButton *button = box->button(QMessageBox::Ok);
        if (!button)
            button = box->escapeButton();
        if (button)
            button->click();
    };
}
