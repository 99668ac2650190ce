/*
 * Serves server records to views as a flat table whose cells exist only at top level. data() takes
 * display text from SortKeyOf, so the text a row shows and the text a sort compares come from one
 * place. Each setter changes one record and reports only the affected cell and role. RowsChanged
 * covers edits made through Edit. Fonts and the strength text are statics built on first use.
 */
#include "serverlistmodel.h"

#include <QCoreApplication>
#include <QFont>

namespace {

// Indexed by Column; sizing the array by ColumnCount ties the titles to the enum order. Titles are
// translated only when headerData asks.
const char* const kTitles[ServerListModel::ColumnCount] = {
    QT_TRANSLATE_NOOP("MainWindow", "Country"),
    QT_TRANSLATE_NOOP("MainWindow", "Location / IP"),
    QT_TRANSLATE_NOOP("MainWindow", "Signal Strength"),
    QT_TRANSLATE_NOOP("MainWindow", "Connect"),
    QT_TRANSLATE_NOOP("MainWindow", "Connectivity"),
};

// The text under the strength bar; never seen, but the cell has it.
const QString& StrengthPlaceholder()
{
    static const QString text = QStringLiteral("8");
    return text;
}

const QFont& TagFont()
{
    static const QFont font(QStringLiteral("Arial"), 11);
    return font;
}

const QFont& LocationFont()
{
    static const QFont font(QStringLiteral("Arial"), 10);
    return font;
}

} // namespace

ServerListModel::ServerListModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

void ServerListModel::Reset(QVector<ServerRecord> records)
{
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

void ServerListModel::SetBar(int row, const BarState& bar)
{
    // Row numbers outside the current records, for instance after a Reset, change nothing and emit
    // nothing.
    if (row < 0 || row >= records_.size())
        return;
    records_[row].bar = bar.KeptInRange();
    const QModelIndex cell = index(row, StrengthColumn);
    emit dataChanged(cell, cell, { BarRole });
}

void ServerListModel::SetConnected(int row, bool connected)
{
    if (row < 0 || row >= records_.size() || records_[row].isConnected == connected)
        return;
    records_[row].isConnected = connected;
    const QModelIndex cell = index(row, ConnectColumn);
    emit dataChanged(cell, cell, { ConnectedRole });
}

void ServerListModel::SetLookedUpAddress(int row, const QString& address)
{
    if (row < 0 || row >= records_.size())
        return;
    records_[row].TakeLookedUpAddress(address);
    // Only the location column shows the address, so only it is reported. addressChanged follows
    // once the record already holds the new ip.
    emit dataChanged(index(row, LocationColumn), index(row, LocationColumn), { Qt::DisplayRole });
    emit addressChanged(row);
}

void ServerListModel::SetHostNotFound(int row)
{
    if (row < 0 || row >= records_.size())
        return;
    // LocationText reads this flag only while ip is empty, and TakeLookedUpAddress clears it
    // again.
    records_[row].hostNotFound = true;
    emit dataChanged(index(row, LocationColumn), index(row, LocationColumn), { Qt::DisplayRole });
}

void ServerListModel::RowsChanged(int first, int last)
{
    // Clamps to existing rows: first -3 and last 120 over 100 rows gives 0..99. An empty model
    // gives last -1 below first 0, so nothing is emitted.
    first = qMax(first, 0);
    last = qMin(last, records_.size() - 1);
    if (first > last)
        return;
    // A range, never a single cell: a view repaints a range at once, while
    // it would look up each single cell among all its rows.
    emit dataChanged(
        index(first, StrengthColumn), index(last, FiguresColumn), { Qt::DisplayRole, BarRole, ConnectedRole });
}

ServerListModel::SortKey ServerListModel::SortKeyOf(int row, int column) const
{
    const ServerRecord& record = records_.at(row);
    switch (column) {
    case TagColumn:
        return { true, record.TagText() };
    case LocationColumn:
        return { true, record.LocationText() };
    case StrengthColumn:
        // Every strength cell gives the same text, so this column never orders rows by their text.
        return { true, StrengthPlaceholder() };
    case FiguresColumn:
        // valid follows figures.shown, and FiguresText is empty in that case, so rows without
        // figures carry no text.
        return { record.figures.shown, record.FiguresText() };
    default:
        return {};
    }
}

QModelIndex ServerListModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only top-level cells inside the table exist; a flat list has no children under any valid
    // parent.
    if (parent.isValid() || row < 0 || row >= records_.size() || column < 0 || column >= ColumnCount)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ServerListModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int ServerListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : records_.size();
}

int ServerListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the current size before records_.at, which would otherwise read
    // out of range.
    if (!index.isValid() || index.row() >= records_.size())
        return QVariant();
    const ServerRecord& record = records_.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // The connect cell has no text because the delegate paints it. Unshown figures give no
        // value rather than an empty string.
        if (column == ConnectColumn || (column == FiguresColumn && !record.figures.shown))
            return QVariant();
        return SortKeyOf(index.row(), column).text;
    case Qt::FontRole:
        if (column == TagColumn)
            return TagFont();
        if (column == LocationColumn)
            return LocationFont();
        return QVariant();
    case Qt::DecorationRole:
        if (column == TagColumn && !record.flag.isNull())
            return record.flag;
        return QVariant();
    case BarRole:
        return QVariant::fromValue(record.bar);
    case ConnectedRole:
        return record.isConnected;
    case RecordRole:
        return QVariant::fromValue(record);
    default:
        return QVariant();
    }
}

QVariant ServerListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QCoreApplication::translate("MainWindow", kTitles[section]);
}

Qt::ItemFlags ServerListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Neither editable nor draggable; ItemNeverHasChildren tells the tree that no row expands.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}
