#include "serveraddressindex.h"

#include "serverrecord.h"

#include <QTreeWidget>

ServerAddressIndex::ServerAddressIndex(QTreeWidget* tree)
    : QObject(tree)
    , tree_(tree)
{
    QAbstractItemModel* model = tree_->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &ServerAddressIndex::Invalidate);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ServerAddressIndex::Invalidate);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ServerAddressIndex::Invalidate);
    connect(model, &QAbstractItemModel::rowsMoved, this, &ServerAddressIndex::Invalidate);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ServerAddressIndex::Invalidate);
    connect(model, &QAbstractItemModel::modelReset, this, &ServerAddressIndex::Invalidate);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ServerAddressIndex::Invalidate);
    // Column 0 carries the record; the probe figures of column 4 change on
    // every reply and must not cost a rebuild.
    connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& topLeft) {
        if (topLeft.column() == 0)
            Invalidate();
    });
}

void ServerAddressIndex::Build()
{
    rows_.clear();
    const int count = tree_->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = tree_->topLevelItem(i);
        const ServerRecord* record = RecordOf(row);
        if (record && record->hasIpv4)
            rows_[Key(record->ipv4, record->port)].append(Row { row, record });
    }
    valid_ = true;
}

QTreeWidgetItem* ServerAddressIndex::FindReplyRow(quint32 ipv4, quint16 port)
{
    if (!valid_)
        Build();
    const auto found = rows_.constFind(Key(ipv4, port));
    if (found == rows_.constEnd())
        return nullptr;
    for (const Row& row : *found) {
        if (row.record->probeSentTick != 0)
            return row.item;
    }
    return nullptr;
}
