// Paints the cells of the connections list as single lines of plain text.
// A statistics tick repaints every shown counter; the general item painting
// lays each text out for line breaks it never makes, and laying out the
// counters' texts anew on every tick costs more than the tick's own work,
// so the texts are drawn from shapes kept between ticks.
#pragma once

#include "celltextpainter.h"

#include <QStyledItemDelegate>

class ProgramRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    mutable CellTextPainter texts_;
};
