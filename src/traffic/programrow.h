// A row of the connections list: one program's counters, kept as numbers.
// A tick changes hundreds of rows while the list shows a dozen, so a
// column's text is formatted only when the view asks for it to paint.
#pragma once

#include "contract/statblock.h"

#include <QTreeWidgetItem>

class ProgramRow : public QTreeWidgetItem {
public:
    explicit ProgramRow(const QString& program);

    // Takes the program's counters; the row's view is told only when they
    // differ from the ones it has.
    void SetCounters(const contract::TrafficCounters& counters);

    // Columns 1 to 4 shown from the counters, the detail (4) also as the
    // cell's tooltip; anything else as stored.
    QVariant data(int column, int role) const override;

private:
    contract::TrafficCounters counters_ {};
    bool filled_ = false;
};

// Fills `row` from `counters`: through its counters for a ProgramRow, as
// plain texts for any other row.
void FillProgramRow(QTreeWidgetItem* row, const contract::TrafficCounters& counters);
