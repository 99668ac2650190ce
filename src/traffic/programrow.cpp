#include "programrow.h"

#include "statsreader.h"

#include <QAccessible>
#include <QTreeWidget>

#include <cstring>

ProgramRow::ProgramRow(const QString& program)
    : QTreeWidgetItem(QStringList { program })
{
    // A row tells its view about the columns it holds: without the counter
    // columns, a change would repaint only the name.
    for (int column = 1; column <= kProgramTextColumns; ++column)
        setText(column, QString());
}

void ProgramRow::SetCounters(const contract::TrafficCounters& counters)
{
    if (filled_ && std::memcmp(&counters, &counters_, sizeof counters) == 0)
        return;
    counters_ = counters;
    filled_ = true;
    untold_ = true;
}

void TellViewOfChangedRows(QTreeWidget* list)
{
    const int rows = list->topLevelItemCount();
    int first = 0;
    int last = rows - 1;
    if (!list->isSortingEnabled() && !QAccessible::isActive()) {
        // The rows at the top and the bottom of the viewport; below the
        // last row there is none.
        const QModelIndex top = list->indexAt(QPoint(0, 0));
        if (top.isValid() && !top.parent().isValid()) {
            first = top.row();
            const QModelIndex bottom = list->indexAt(QPoint(0, list->viewport()->height() - 1));
            if (bottom.isValid() && !bottom.parent().isValid())
                last = bottom.row();
        }
    }
    for (int i = first; i <= last; ++i) {
        auto* row = dynamic_cast<ProgramRow*>(list->topLevelItem(i));
        if (row && row->untold_) {
            row->untold_ = false;
            row->emitDataChanged();
        }
    }
}

QVariant ProgramRow::data(int column, int role) const
{
    if (filled_ && (role == Qt::DisplayRole || role == Qt::EditRole) && column >= 1 && column <= kProgramTextColumns)
        return ProgramColumnText(counters_, column);
    // The detail is longer than its column in a window of the usual width.
    if (filled_ && role == Qt::ToolTipRole && column == kProgramTextColumns)
        return ProgramColumnText(counters_, column);
    return QTreeWidgetItem::data(column, role);
}

void FillProgramRow(QTreeWidgetItem* row, const contract::TrafficCounters& counters)
{
    if (auto* program = dynamic_cast<ProgramRow*>(row)) {
        program->SetCounters(counters);
        return;
    }
    for (int column = 1; column <= kProgramTextColumns; ++column)
        row->setText(column, ProgramColumnText(counters, column));
}
