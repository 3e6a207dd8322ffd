#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal dialogs and message boxes that code under test opens with
// exec(), in the order the test expects them, so no test waits for a person.
//
// It watches QApplication::activeModalWidget() from whatever event loop is
// running (the modal's own exec() included) and hands each new modal widget to
// the next expected answer. A modal nobody expected is closed at once and
// recorded, so it cannot hang the test; an expected one that never opens is
// still pending afterwards, which the test checks. An answer that leaves its
// modal open gets it closed as well.
class ModalDriver : public QObject
{
public:
    using Answer = std::function<void(QWidget *modal)>;

    ModalDriver();

    void expect(Answer answer);
    // Expected modals that have not appeared (yet).
    int pending() const { return int(answers.size()); }
    // Modals that appeared without an answer waiting for them, described.
    QStringList unexpected() const { return unexpectedModals; }

private:
    void poll();
    void answer(QPointer<QWidget> modal);
    static QString describe(QWidget *modal);
    static void close(QWidget *modal);

    QTimer pollTimer;
    QList<Answer> answers;
    QStringList unexpectedModals;
    QPointer<QWidget> answering;
};

// What a message box showed when it was answered.
struct SeenMessage
{
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// An answer for a message box: records what it showed into `seen`, then
// presses OK (or the box's escape button when it has no OK).
ModalDriver::Answer acknowledgeMessage(SeenMessage *seen);
