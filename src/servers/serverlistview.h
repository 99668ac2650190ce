// The server tree of the main window ("proxyList"): a tree view over the
// sorted server list whose delegate paints each row's strength bar and
// connect button. The view plays the button's part: hover, press (drawn
// down while the mouse stays over it) and a click on release over it.
// Like the tree it replaces, it accepts drops of XML lists (and does
// nothing with them).
#pragma once

#include <QTreeView>

class ServerRowDelegate;

// The look of the server tree: style sheet, single selection, icon size,
// no sorting by itself, column widths (a wider figures column in debug
// mode). Call once the model is set.
void ConfigureServerTree(QTreeView* tree, bool debugMode);

class ServerListView : public QTreeView {
    Q_OBJECT
public:
    explicit ServerListView(QWidget* parent = nullptr);

    ServerRowDelegate* RowDelegate() const { return delegate_; }

signals:
    // The connect button of the row at `index` (a cell of the view's
    // model) was clicked with the left mouse button.
    void connectClicked(const QModelIndex& index);

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The connect button cell at `pos` of the viewport, or invalid.
    QModelIndex ButtonAt(const QPoint& pos) const;
    bool PressButton(QMouseEvent* event);

    ServerRowDelegate* delegate_;
    bool buttonHeld_ = false; // a left press on a button, not yet released
};
