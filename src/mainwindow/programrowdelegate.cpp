/*
 * Draws a connections-list cell in two steps: the style paints the item with its text removed,
 * then the text is drawn here as one elided line.
 */
#include "programrowdelegate.h"

#include <QApplication>
#include <QPainter>

void ProgramRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QString text = cell.text;
    // Background, selection and focus as the style draws them; the text
    // follows, elided at the right when it does not fit.
    cell.text.clear();
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (text.isEmpty())
        return;
    // The text rect is narrowed by the focus margin plus one on each side: a margin of 2 leaves 3
    // px at each edge.
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget)
                           .adjusted(style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1, 0,
                               -(style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1), 0);
    // The colour group is Disabled, Normal for an active window, and Inactive otherwise; selected
    // rows take HighlightedText.
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (cell.state & QStyle::State_Active)                                ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group,
        (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    const QString shown = cell.fontMetrics.elidedText(text, cell.textElideMode, area.width());
    painter->drawText(area, int(cell.displayAlignment) | Qt::TextSingleLine, shown);
    painter->restore();
}
