#include "sortheaderview.h"

#include <QMouseEvent>
#include <QTreeView>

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
    auto* tree = qobject_cast<QTreeView*>(parentWidget());
    const int column = logicalIndexAt(event->pos());
    if (!tree || column < 0)
        return;
    // The last sorted column is the one the header indicates (shown or not).
    if (column != sortIndicatorSection())
        sortOrder = Qt::DescendingOrder;
    else
        sortOrder = sortOrder == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    tree->sortByColumn(column, sortOrder);
    emit sorted(column, sortOrder);
}
