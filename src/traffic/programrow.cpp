#include "programrow.h"

#include "statsreader.h"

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
    emitDataChanged();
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
