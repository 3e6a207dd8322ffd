#include "app/traystatus.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

TrayStatus::TrayStatus(QWidget *window)
    : QObject(window)
    , m_normalIcon(QStringLiteral(":/Skerrypull.png"))
    , m_errorIcon(withErrorBadge(m_normalIcon))
{
    window->installEventFilter(this);
}

void TrayStatus::setToolTip(const QString &toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    emit changed();
}

void TrayStatus::setError(bool error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit changed();
}

QIcon TrayStatus::withErrorBadge(const QIcon &icon)
{
    QIcon badged;
    // Trays ask for anything from 16 to 64 pixels; a badge painted at each
    // size stays round instead of being scaled from one picture.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.isNull()) {
            pixmap = QPixmap(size, size);
            pixmap.fill(Qt::transparent);
        }
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal diameter = size * 0.55;
        const QRectF dot(size - diameter, size - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
        painter.setBrush(QColor(0xd9, 0x2b, 0x1f));
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        badged.addPixmap(pixmap);
    }
    return badged;
}

bool TrayStatus::eventFilter(QObject *watched, QEvent *event)
{
    // The user has the window in front and sees in its log and table what
    // went wrong.
    if (event->type() == QEvent::WindowActivate)
        setError(false);
    return QObject::eventFilter(watched, event);
}
