#pragma once

#include "engine/runrecord.h"

#include <QDialog>
#include <QList>
#include <QString>

class QTableWidget;

// The runs of one job, newest first: when each finished, how it ended, what
// it did and, for a run that did not succeed, why.
class HistoryDialog : public QDialog
{
    Q_OBJECT

public:
    HistoryDialog(const QString &jobName, const QList<RunRecord> &runs, QWidget *parent = nullptr);

    QTableWidget *table() const { return runTable; }

private:
    void fillRow(int row, const RunRecord &run);

    QTableWidget *runTable = nullptr;
};
