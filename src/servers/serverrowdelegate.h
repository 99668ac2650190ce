// Paints a server row's signal strength bar and connect button in their
// cells, looking exactly as a QProgressBar and a QPushButton of the tree
// would: the style (and the application's style sheet, whose rules for
// "QTreeView QProgressBar" and "QTreeView QPushButton" apply) draws them for
// two hidden stand-in widgets inside the view. The other cells are painted
// as any item view cell.
#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QProgressBar;
class QPushButton;

// The connect button's two looks, their pictures taken from the program
// folder.
QString ConnectButtonSheet();
QString DisconnectButtonSheet();

class ServerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `barColumn`/`buttonColumn` of the view's model; the stand-ins become
    // children of the view's viewport.
    ServerRowDelegate(QAbstractItemView* view, int barColumn, int buttonColumn);

    // The cell under the mouse, and the button pressed and not yet
    // released; invalid for none. The view tells them.
    void SetMouseCell(const QModelIndex& index);
    void SetPressedButton(const QModelIndex& index);
    QModelIndex PressedButton() const { return pressed_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void PaintBar(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void PaintButton(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Points `mark` (the mouse cell or the pressed button) at `index`.
    void MoveMark(QPersistentModelIndex& mark, const QModelIndex& index);
    void UpdateCell(const QModelIndex& index) const;

    QAbstractItemView* view_;
    int barColumn_;
    int buttonColumn_;
    QProgressBar* bar_;
    QPushButton* connectButton_;
    QPushButton* disconnectButton_;
    QPersistentModelIndex mouseCell_;
    QPersistentModelIndex pressed_;
};
