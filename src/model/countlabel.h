#pragma once

#include <QString>

// "%1 %2": the count and the singular noun when the count is exactly 1, else
// the plural noun. The nouns arrive already translated.
QString countLabel(int count, const QString &singular, const QString &plural);
