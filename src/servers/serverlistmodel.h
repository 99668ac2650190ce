// The server list as a table model: one row per server record, in the
// order the list file gave them, and five columns: the flag and "tag", the
// location text, the signal strength bar, the connect button and the probe
// figures. The bar and the button are painted by the view's delegate from
// BarRole and ConnectedRole; no text is made before a view asks for it.
#pragma once

#include "serverrecord.h"

#include <QAbstractItemModel>
#include <QVector>

class ServerListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { TagColumn, LocationColumn, StrengthColumn, ConnectColumn, FiguresColumn, ColumnCount };
    enum Role {
        BarRole = Qt::UserRole + 1, // BarState
        ConnectedRole, // bool: the client uses this server
        RecordRole, // a copy of the ServerRecord
    };

    explicit ServerListModel(QObject* parent = nullptr);

    // Replaces every row.
    void Reset(QVector<ServerRecord> records);

    int Count() const { return records_.size(); }
    const ServerRecord& Record(int row) const { return records_.at(row); }

    // Sets the row's bar (the value kept inside the range).
    void SetBar(int row, const BarState& bar);
    // Sets the row's isConnected: its button turns into a disconnect
    // button (true) or back.
    void SetConnected(int row, bool connected);

    // The outcome of looking up the row's "host" (see HostLookup): the
    // address it was found at, or none (the row then says so).
    void SetLookedUpAddress(int row, const QString& address);
    void SetHostNotFound(int row);

    // For the latency test, which updates thousands of counters at a time:
    // a record to change in place, then one RowsChanged for the rows it
    // changed, so that the views repaint once.
    ServerRecord& Edit(int row) { return records_[row]; }
    void RowsChanged(int first, int last);

    // What a sort by `column` compares: the cell's text, or no value at all
    // (the connect column, and figures not shown yet), which sorts after
    // every text.
    struct SortKey {
        bool valid = false;
        QString text;
    };
    SortKey SortKeyOf(int row, int column) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A row's address changed (a host name was looked up).
    void addressChanged(int row);

private:
    QVector<ServerRecord> records_;
};
