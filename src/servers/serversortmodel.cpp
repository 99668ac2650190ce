#include "serversortmodel.h"

ServerSortModel::ServerSortModel(ServerListModel* servers, QObject* parent)
    : QSortFilterProxyModel(parent)
    , servers_(servers)
{
    // Rows move only when a title is clicked, never when their figures
    // change under a sorted column.
    setDynamicSortFilter(false);
    // Before the reload reaches the sorting below (connected first): the
    // new rows then come in the file's order.
    connect(servers_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (sortColumn() >= 0)
            sort(-1, Qt::AscendingOrder);
    });
    setSourceModel(servers_);
}

int ServerSortModel::ServerRow(int position) const
{
    return mapToSource(index(position, 0)).row();
}

QVector<int> ServerSortModel::ListOrder() const
{
    const int count = rowCount();
    QVector<int> order;
    order.reserve(count);
    for (int position = 0; position < count; ++position)
        order.append(ServerRow(position));
    return order;
}

void ServerSortModel::sort(int column, Qt::SortOrder order)
{
    keys_.clear();
    if (column >= 0 && column < ServerListModel::ColumnCount) {
        const int count = servers_->Count();
        keys_.reserve(count);
        for (int row = 0; row < count; ++row)
            keys_.append(servers_->SortKeyOf(row, column));
    }
    QSortFilterProxyModel::sort(column, order);
    keys_.clear();
    keys_.squeeze();
}

bool ServerSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (keys_.isEmpty())
        return QSortFilterProxyModel::lessThan(left, right);
    const ServerListModel::SortKey& a = keys_.at(left.row());
    const ServerListModel::SortKey& b = keys_.at(right.row());
    // As texts compare in a tree of items: a cell without a value is never
    // less, and any text is less than no value.
    if (!a.valid)
        return false;
    if (!b.valid)
        return true;
    return a.text.compare(b.text, Qt::CaseSensitive) < 0;
}
