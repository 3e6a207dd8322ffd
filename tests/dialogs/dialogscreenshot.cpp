/*
 * Shows the widget, waits until it is exposed, grabs it, creates the target folder and saves the
 * PNG; any failed step returns an empty string instead of a path.
 */
#include "dialogscreenshot.h"

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>

QString saveScreenshot(QWidget *widget, const QString &name)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        return QString();
    const QPixmap shot = widget->grab();
    if (shot.isNull())
        return QString();

    const QDir dir(QStringLiteral(SKERRYPULL_SCREENSHOT_DIR));
    // mkpath(".") creates the folder and any missing parents, and also succeeds when the folder
    // already exists.
    if (!dir.mkpath(QStringLiteral(".")))
        return QString();
    const QString path = dir.filePath(name + QString::fromLocal8Bit(qgetenv("SKERRYPULL_SCREENSHOT_SUFFIX"))
                                      + QStringLiteral(".png"));
    return shot.save(path) ? path : QString();
}
