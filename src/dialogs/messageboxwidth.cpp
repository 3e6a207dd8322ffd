#include "dialogs/messageboxwidth.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>

namespace {

// The window's own buttons (close, maximise, minimise), its icon and the
// title bar's margins, as most window managers draw them.
constexpr int kTitleBarExtras = 150;
// Title bars often use a larger or bolder font than the window's.
constexpr double kTitleFontScale = 1.25;

} // namespace

void MessageBoxWidth::install()
{
    static MessageBoxWidth *watcher = nullptr;
    if (watcher || !qApp)
        return;
    watcher = new MessageBoxWidth(qApp);
    qApp->installEventFilter(watcher);
}

int MessageBoxWidth::widthForTitle(const QMessageBox *box)
{
    const QFontMetrics metrics(box->font());
    return int(kTitleFontScale * metrics.horizontalAdvance(box->windowTitle())) + kTitleBarExtras;
}

bool MessageBoxWidth::eventFilter(QObject *watched, QEvent *event)
{
    // Before the box's own handling of the event, where it fixes its size
    // from its layout's.
    if (event->type() == QEvent::Show) {
        if (auto *box = qobject_cast<QMessageBox *>(watched))
            widen(box);
    }
    return QObject::eventFilter(watched, event);
}

void MessageBoxWidth::widen(QMessageBox *box)
{
    // The box sizes itself to its layout: a wider row of buttons, there
    // whatever the text, widens it.
    auto *buttons = box->findChild<QDialogButtonBox *>();
    if (!buttons)
        return;
    // The buttons span the box, within its margins.
    const QMargins margins = box->layout() ? box->layout()->contentsMargins() : QMargins();
    buttons->setMinimumWidth(widthForTitle(box) - margins.left() - margins.right());
}
