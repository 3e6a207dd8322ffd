#pragma once

#include "model/mirrorjob.h"
#include "model/schedulerule.h"

#include <QDateTime>
#include <QList>

#include <initializer_list>

// Building blocks for tests of jobs and schedules.

ScheduleRule makeRule(int days, quint32 hours, const QList<int> &minutes);

// Hour masks: one hour, a set of hours, or the hours first..last.
quint32 hourBit(int hour);
quint32 hourBits(std::initializer_list<int> hours);
quint32 hourRange(int first, int last);

// A local date-time from "yyyy-MM-ddTHH:mm:ss" wall-clock text.
QDateTime localDateTime(const char *isoWallTime);

// Compares every stored field of two jobs (not the run-time state) with
// QCOMPARE; the calling test fails on the first difference.
void compareStoredJobFields(const MirrorJob &actual, const MirrorJob &expected);
