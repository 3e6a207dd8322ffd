#pragma once

#include <QProxyStyle>

// The program's style: the platform's, with no icons on dialog buttons. Some
// desktop themes give OK a green arrow and Cancel a red cross while the
// program's own buttons have none; without icons every button looks alike.
class PlainButtonStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Over the application's default style, or over `base`, which it takes.
    explicit PlainButtonStyle(QStyle *base = nullptr);

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};
