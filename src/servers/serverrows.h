// The per-row widgets of the server tree: the strength bar over column 2 and
// the connect button over column 3.
//
// Lists run to tens of thousands of rows, and a widget per row makes the
// tree slow to fill and to show. So real widgets exist only for the rows on
// screen: the state lives in each row's ServerRecord, and the widgets are
// bound to the visible rows as the view scrolls, sorts, resizes or changes.
// To the user and to the code every row still has its bar and its button.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVector>

class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
struct ServerRecord;

// The connect button's two looks, their pictures taken from the program
// folder.
QString ConnectButtonSheet();
QString DisconnectButtonSheet();

// The dynamic property of a row's connect button that leads to its row item
// (the item's address as an unsigned integer).
extern const char kRowProperty[];

class ServerRows : public QObject {
    Q_OBJECT
public:
    // `receiver`/`clickSlot` (a SLOT() signature): where a click of any
    // connect button goes; the slot finds its row through the sender's
    // kRowProperty. The object lives as long as the tree (its child).
    ServerRows(QTreeWidget* tree, QObject* receiver, const char* clickSlot);

    // Changes a row's bar (the value is kept inside the range); the bar on
    // screen follows at once. Rows without a record are left alone.
    void SetBar(QTreeWidgetItem* row, int minimum, int maximum, int value);
    // Sets the row's isConnected and switches its button between the
    // connect look (false) and the disconnect look (true).
    void SetConnectedLook(QTreeWidgetItem* row, bool connected);

    // The widgets of a row while it is on screen (the tree shown), else null.
    QProgressBar* BarOf(QTreeWidgetItem* row) const;
    QPushButton* ButtonOf(QTreeWidgetItem* row) const;

    // Binds the widgets to the rows now on screen (also called by itself on
    // scrolling, resizing, sorting and row changes).
    void Rebind();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A bar and a button, bound to one row or free.
    struct Slot {
        QTreeWidgetItem* row = nullptr;
        QPointer<QProgressBar> bar;
        QPointer<QPushButton> button;
        bool disconnectLook = false;
    };

    QVector<QTreeWidgetItem*> VisibleRows() const;
    int NewSlot();
    void Bind(Slot& slot, QTreeWidgetItem* row, const ServerRecord& record);
    void Place(Slot& slot);
    void Release(Slot& slot);
    void ReleaseAll();
    void RebindSoon();
    static void ShowBar(QProgressBar* bar, const ServerRecord& record);
    void ShowLook(Slot& slot, bool connected);

    QTreeWidget* tree_;
    QObject* receiver_;
    QByteArray clickSlot_;
    QVector<Slot> slots_;
    QHash<const QTreeWidgetItem*, int> slotOfRow_;
    bool rebindQueued_ = false;
};

// The row item a connect button belongs to (from kRowProperty), or null.
QTreeWidgetItem* RowOfButton(const QObject* button);
