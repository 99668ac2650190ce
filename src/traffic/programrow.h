// A row of the connections list: one program's counters, kept as numbers.
// A tick changes hundreds of rows while the list shows a dozen, so a
// column's text is formatted only when the view asks for it to paint, and
// the view hears only of the changed rows it shows.
#pragma once

#include "contract/statblock.h"

#include <QTreeWidgetItem>

class QTreeWidget;

class ProgramRow : public QTreeWidgetItem {
public:
    explicit ProgramRow(const QString& program);

    // Takes the program's counters; when they differ from the ones it has,
    // the row waits to tell its view (TellViewOfChangedRows).
    void SetCounters(const contract::TrafficCounters& counters);

    // Columns 1 to 4 shown from the counters, the detail (4) also as the
    // cell's tooltip; anything else as stored.
    QVariant data(int column, int role) const override;

private:
    friend void TellViewOfChangedRows(QTreeWidget* list);

    contract::TrafficCounters counters_ {};
    bool filled_ = false;
    bool untold_ = false; // counters changed since the view was told
};

// Tells the list's view about the rows whose counters changed and that it
// shows. A row out of sight is read afresh when it comes into sight, so it
// is told nothing; each told row costs the view a round of its own (a
// statistics tick changes hundreds). Every changed row is told when the
// list sorts itself or an assistive tool follows the list, as they read
// the changes of rows out of sight.
void TellViewOfChangedRows(QTreeWidget* list);

// Fills `row` from `counters`: through its counters for a ProgramRow, as
// plain texts for any other row.
void FillProgramRow(QTreeWidgetItem* row, const contract::TrafficCounters& counters);
