// The tree widget of the server list and the program list: accepts drops of
// XML files and announces the dropped addresses, toggles the check box of
// the selected rows with the space bar, and sorts through CSortHeaderView.
#pragma once

#include <QStringList>
#include <QTreeWidget>

class QMimeData;

// A drag carries at least one address of an XML file (not a folder): what
// the trees take as a drop.
bool HasDroppableList(const QMimeData* data);

class CDragTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit CDragTreeWidget(QWidget* parent = nullptr);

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
