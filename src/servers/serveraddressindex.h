// Finds the row a probe reply belongs to without walking the whole list.
//
// The rule stays the one of a list walk: the first row in the current list
// order whose server has the reply's address, the sender's port and a probe
// outstanding. The index keeps, for every address and port, its rows in
// list order; it is rebuilt lazily after rows are added, removed, sorted or
// reloaded.
#pragma once

#include <QHash>
#include <QObject>
#include <QVector>

class QTreeWidget;
class QTreeWidgetItem;
struct ServerRecord;

class ServerAddressIndex : public QObject {
    Q_OBJECT
public:
    // Follows the top-level rows of `tree`; lives as long as it (its child).
    explicit ServerAddressIndex(QTreeWidget* tree);

    // The row for a reply from `ipv4` (wire order, as ServerRecord::ipv4 and
    // the reply's first four bytes) and UDP port `port`, or null.
    QTreeWidgetItem* FindReplyRow(quint32 ipv4, quint16 port);

private:
    struct Row {
        QTreeWidgetItem* item;
        const ServerRecord* record;
    };

    void Invalidate() { valid_ = false; }
    void Build();
    static quint64 Key(quint32 ipv4, quint16 port) { return quint64(ipv4) << 16 | port; }

    QTreeWidget* tree_;
    QHash<quint64, QVector<Row>> rows_;
    bool valid_ = false;
};
