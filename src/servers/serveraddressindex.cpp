/*
 * Maps a probe reply's IPv4 address and port to the server row awaiting it. Build groups the rows
 * that have an IPv4 address by that pair, in list order. Every change of rows, order or address
 * marks the map invalid, and FindReplyRow rebuilds it lazily on the next lookup.
 */
#include "serveraddressindex.h"

#include "serversortmodel.h"

ServerAddressIndex::ServerAddressIndex(ServerSortModel* list)
    : QObject(list)
    , list_(list)
{
    // The rows, their order and their addresses matter: an address changes
    // only when a host name was looked up.
    connect(list_, &QAbstractItemModel::rowsInserted, this, &ServerAddressIndex::Invalidate);
    connect(list_, &QAbstractItemModel::rowsRemoved, this, &ServerAddressIndex::Invalidate);
    connect(list_, &QAbstractItemModel::rowsMoved, this, &ServerAddressIndex::Invalidate);
    connect(list_, &QAbstractItemModel::modelAboutToBeReset, this, &ServerAddressIndex::Invalidate);
    // Fires again after the reset, so a map built from mid-reset data is dropped.
    connect(list_, &QAbstractItemModel::modelReset, this, &ServerAddressIndex::Invalidate);
    connect(list_, &QAbstractItemModel::layoutChanged, this, &ServerAddressIndex::Invalidate);
    connect(list_->Servers(), &ServerListModel::addressChanged, this, &ServerAddressIndex::Invalidate);
}

void ServerAddressIndex::Build()
{
    rows_.clear();
    const ServerListModel* servers = list_->Servers();
    for (int row : list_->ListOrder()) {
        const ServerRecord& record = servers->Record(row);
        // Rows with only a host name stay out until a lookup gives them an address, which
        // invalidates the map.
        if (record.hasIpv4)
            rows_[Key(record.ipv4, record.port)].append(row);
    }
    valid_ = true;
}

int ServerAddressIndex::FindReplyRow(quint32 ipv4, quint16 port)
{
    if (!valid_)
        Build();
    const auto found = rows_.constFind(Key(ipv4, port));
    if (found == rows_.constEnd())
        return -1;
    const ServerListModel* servers = list_->Servers();
    // When a list holds the same address and port twice, the first row in list order with a probe
    // outstanding takes the reply; with none waiting the result is -1.
    for (int row : *found) {
        if (servers->Record(row).probeSentTick != 0)
            return row;
    }
    return -1;
}
