#include "sortheaderview.h"

#include <QMouseEvent>
#include <QTreeWidget>

CSortHeaderView::CSortHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent)
{
}

bool CSortHeaderView::IsOverTitle() const
{
    return cursor().shape() == Qt::ArrowCursor;
}

void CSortHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Over a title the press is ours alone: no section press, move or click.
    if (IsOverTitle())
        return;
    QHeaderView::mousePressEvent(event);
}

void CSortHeaderView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!IsOverTitle()) {
        QHeaderView::mouseReleaseEvent(event);
        return;
    }
    auto* tree = qobject_cast<QTreeWidget*>(parentWidget());
    const int column = logicalIndexAt(event->pos());
    if (!tree || column < 0)
        return;
    if (column != tree->sortColumn())
        sortOrder = Qt::DescendingOrder;
    else
        sortOrder = sortOrder == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    tree->sortItems(column, sortOrder);
}
