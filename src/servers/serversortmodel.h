// The order the server list is shown and worked in ("list order"): the
// file's order until a column title is clicked, then the rows sorted by
// that column's text, descending or ascending, equal texts keeping their
// order from before. Rows stay put when their texts change; a reload
// brings back the file's order.
//
// Everything that walks the list "in list order" (connecting, changing IP,
// the probe pass, matching probe replies, picking a replacement server)
// walks it in this order.
#pragma once

#include "serverlistmodel.h"

#include <QSortFilterProxyModel>
#include <QVector>

class ServerSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ServerSortModel(ServerListModel* servers, QObject* parent = nullptr);

    ServerListModel* Servers() const { return servers_; }

    // The row of the server model at list position `position`.
    int ServerRow(int position) const;
    // Every row of the server model, in list order.
    QVector<int> ListOrder() const;

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    ServerListModel* servers_;
    // The texts compared during a sort, made once per row rather than once
    // per comparison.
    QVector<ServerListModel::SortKey> keys_;
};
