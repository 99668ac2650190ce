// Paints the cells of the connections list as single lines of plain text.
// A statistics tick repaints every shown counter; the general item painting
// lays each text out for line breaks it never makes, which costs more than
// the tick's own work.
#pragma once

#include <QStyledItemDelegate>

class ProgramRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
