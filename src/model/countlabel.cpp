/*
 * Builds "%1 %2" labels; only a count of exactly 1 takes the singular.
 */
#include "model/countlabel.h"

QString countLabel(int count, const QString &singular, const QString &plural)
{
    return QStringLiteral("%1 %2").arg(QString::number(count), count == 1 ? singular : plural);
}
