/*
 * A label whose press stores its own text as the link when none is set.
 */
#include "htmllabel.h"

QHTMLLabel::QHTMLLabel(QWidget* parent)
    : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void QHTMLLabel::mousePressEvent(QMouseEvent*)
{
    if (linkUrl.isEmpty())
        linkUrl = text();
}
