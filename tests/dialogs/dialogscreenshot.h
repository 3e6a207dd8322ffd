#pragma once

#include <QString>

class QWidget;

// Shows `widget`, renders it with QWidget::grab and writes it as
// <build folder>/screenshots/<name>[suffix].png, where the suffix comes from
// SKERRYPULL_SCREENSHOT_SUFFIX (set for the high-density runs). Returns the
// file written, or an empty string when that failed.
QString saveScreenshot(QWidget *widget, const QString &name);
