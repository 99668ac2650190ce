// The tree widget of the program list: accepts drops of XML files and
// announces the dropped addresses, toggles the check box of the selected
// rows with the space bar, and sorts through CSortHeaderView, showing the
// column and the direction of the last sort in the header.
#pragma once

#include <QStringList>
#include <QTreeWidget>

class QDragEnterEvent;
class QDragMoveEvent;
class QMimeData;

// A drag carries at least one address of an XML file (not a folder): what
// the trees take as a drop.
bool HasDroppableList(const QMimeData* data);
// How the trees answer a drag: taken on entering when it carries such a
// list, and as a copy while it moves over them.
void AnswerDragEnter(QDragEnterEvent* event);
void AnswerDragMove(QDragMoveEvent* event);

// A row of such a tree: sorts by its text without regard to case (ties in
// the order of their code points, so the order is always the same).
class TextRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class CDragTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit CDragTreeWidget(QWidget* parent = nullptr);

    // Whether the rows stand in the order of a sort by the header (the
    // header then shows its column and direction).
    bool IsSorted() const;
    // Sorts again by the header's column and direction (after a row was
    // added to a sorted list); does nothing while the list is unsorted.
    void KeepSorted();
    // The rows stand in an order of their own now (a list was loaded): the
    // header shows no sort.
    void ForgetSort();

signals:
    // One dropped address ("file:///..." for a local file). It overloads
    // QTreeWidget::itemEntered(QTreeWidgetItem*, int): connect it with
    // QOverload<QString>::of(&CDragTreeWidget::itemEntered).
    void itemEntered(QString str);
    // All addresses of one drop, in drop order.
    void listEntered(QStringList files);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
