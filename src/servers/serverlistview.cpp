#include "serverlistview.h"

#include "dragtreewidget.h"
#include "serverlistmodel.h"
#include "serverrowdelegate.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>

namespace {

struct ColumnWidth {
    int normal;
    int debug;
};

const ColumnWidth kWidths[ServerListModel::ColumnCount] = {
    { 100, 100 },
    { 295, 230 },
    { 100, 80 },
    { 103, 103 },
    { 5, 75 },
};

} // namespace

void ConfigureServerTree(QTreeView* tree, bool debugMode)
{
    tree->setStyleSheet(QStringLiteral("QTreeView::item#proxyList{height:30px;font-size: 20px;}"));
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setIconSize(QSize(25, 18));
    // Rows are sorted only by a click on a column title.
    tree->setSortingEnabled(false);
    // Every row has the same height; telling the view spares it measuring
    // each of thousands of rows.
    tree->setUniformRowHeights(true);
    // The figures column is 5 pixels wide outside debug mode: practically
    // hidden, which the header's default minimum would not allow.
    tree->header()->setMinimumSectionSize(1);
    for (int column = 0; column < ServerListModel::ColumnCount; ++column)
        tree->setColumnWidth(column, debugMode ? kWidths[column].debug : kWidths[column].normal);
}

ServerListView::ServerListView(QWidget* parent)
    : QTreeView(parent)
    , delegate_(new ServerRowDelegate(this, ServerListModel::StrengthColumn, ServerListModel::ConnectColumn))
{
    setItemDelegate(delegate_);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // The buttons follow the mouse, also while one is held down.
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setMouseTracking(true);
}

QModelIndex ServerListView::ButtonAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    return index.isValid() && index.column() == ServerListModel::ConnectColumn ? index : QModelIndex();
}

bool ServerListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        delegate_->SetMouseCell(indexAt(static_cast<QHoverEvent*>(event)->pos()));
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        if (!buttonHeld_)
            delegate_->SetMouseCell(QModelIndex());
        break;
    default:
        break;
    }
    return QTreeView::viewportEvent(event);
}

bool ServerListView::PressButton(QMouseEvent* event)
{
    const QModelIndex button = ButtonAt(event->pos());
    if (event->button() != Qt::LeftButton || !button.isValid())
        return false;
    // The press is the button's alone: the row is neither selected nor
    // made current.
    buttonHeld_ = true;
    delegate_->SetMouseCell(button);
    delegate_->SetPressedButton(button);
    event->accept();
    return true;
}

void ServerListView::mousePressEvent(QMouseEvent* event)
{
    if (!PressButton(event))
        QTreeView::mousePressEvent(event);
}

void ServerListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A button takes the second press of a double click as a press.
    if (!PressButton(event))
        QTreeView::mouseDoubleClickEvent(event);
}

void ServerListView::mouseMoveEvent(QMouseEvent* event)
{
    if (!buttonHeld_) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    delegate_->SetMouseCell(indexAt(event->pos()));
    event->accept();
}

void ServerListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!buttonHeld_ || event->button() != Qt::LeftButton) {
        QTreeView::mouseReleaseEvent(event);
        return;
    }
    buttonHeld_ = false;
    // Invalid when the row went while the button was held.
    const QModelIndex pressed = delegate_->PressedButton();
    const bool over = pressed.isValid() && ButtonAt(event->pos()) == pressed;
    delegate_->SetPressedButton(QModelIndex());
    delegate_->SetMouseCell(indexAt(event->pos()));
    event->accept();
    if (over)
        emit connectClicked(pressed);
}

void ServerListView::dragEnterEvent(QDragEnterEvent* event)
{
    AnswerDragEnter(event);
}

void ServerListView::dragMoveEvent(QDragMoveEvent* event)
{
    AnswerDragMove(event);
}

void ServerListView::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->accept();
    else
        event->ignore();
}
