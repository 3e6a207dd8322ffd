#pragma once

#include "model/schedulerule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QLabel;

// Pieces shared by the schedule previews of the rule dialog and the job dialog,
// so both read and look the same.

// Where a preview takes "now" from. The dialogs default to the system clock;
// a fixed clock makes their previews reproducible.
using PreviewClock = std::function<QDateTime()>;
PreviewClock systemClock();

// Word-wrapped rich text in the light framed box of a preview.
void setUpPreviewLabel(QLabel *label, int minimumHeight);

// "%1 per week." with the rule's slot count, "1 run" or "n runs".
QString runsPerWeekText(const ScheduleRule &rule);

// The preview's last line: "Next:" and the given run times, or an empty text
// when there are none. Starts with the line break that separates it.
QString nextRunsLine(const QList<QDateTime> &runs);
