#include "programrowdelegate.h"

#include <QApplication>
#include <QPainter>

void ProgramRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QString text = cell.text;
    // Selection, hover and focus as the style draws them; a plain cell has
    // only the list's background, already there. The text follows, elided
    // at the right when it does not fit.
    cell.text.clear();
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool plain = !(cell.state & (QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus))
        && cell.backgroundBrush.style() == Qt::NoBrush && !(cell.features & QStyleOptionViewItem::Alternate)
        && cell.icon.isNull() && !(cell.features & QStyleOptionViewItem::HasCheckIndicator);
    if (!plain)
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (text.isEmpty())
        return;
    // The text's margin, as the style puts it for a cell of text alone.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = cell.rect.adjusted(margin, 0, -margin, 0);
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (cell.state & QStyle::State_Active)                                ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setFont(cell.font);
    painter->setPen(
        cell.palette.color(group, (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    texts_.Draw(painter, area, cell.displayAlignment, text, cell.textElideMode);
    painter->restore();
}
