// Finds the row a probe reply belongs to without walking the whole list.
//
// The rule stays the one of a list walk: the first row in the current list
// order whose server has the reply's address, the sender's port and a probe
// outstanding. The index keeps, for every address and port, its rows in
// list order; it is rebuilt lazily after the list is reloaded or sorted.
#pragma once

#include <QHash>
#include <QObject>
#include <QVector>

class ServerSortModel;

class ServerAddressIndex : public QObject {
    Q_OBJECT
public:
    // Follows the rows and the order of `list`; lives as long as it (its
    // child).
    explicit ServerAddressIndex(ServerSortModel* list);

    // The row of the server model for a reply from `ipv4` (wire order, as
    // ServerRecord::ipv4 and the reply's first four bytes) and UDP port
    // `port`, or -1.
    int FindReplyRow(quint32 ipv4, quint16 port);

private:
    void Invalidate() { valid_ = false; }
    void Build();
    static quint64 Key(quint32 ipv4, quint16 port) { return quint64(ipv4) << 16 | port; }

    ServerSortModel* list_;
    QHash<quint64, QVector<int>> rows_;
    bool valid_ = false;
};
