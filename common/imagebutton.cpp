/*
 * Paints a QPushButton from pictures instead of the style. SetImages loads the pictures and an
 * optional mask; paintEvent picks a picture and a text colour by state, checking disabled, then
 * pressed or checked, then hover, and falls back to the normal picture when the chosen one is
 * empty. The enter, leave and release handlers keep hover up to date and repaint. Each click is
 * sent on as dataclicked carrying userData.
 */
#include "imagebutton.h"

#include <QBitmap>
#include <QPaintEvent>
#include <QPainter>

QImageButton::QImageButton(QWidget* parent)
    : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &QImageButton::OnThisClicked);
}

QImageButton::~QImageButton() = default;

bool QImageButton::SetImages(const QString& normal, const QString& down, const QString& over, const QString& disabled,
    bool resizeToImage, bool stretchImage, const QString& mask)
{
    // Always replaced: a path that does not load leaves a null picture, and the button paints as a
    // plain push button.
    normalImage = QImage(normal);
    if (!down.isEmpty())
        downImage = QImage(down);
    if (!over.isEmpty())
        overImage = QImage(over);
    if (!disabled.isEmpty())
        disabledImage = QImage(disabled);
    // The size is kept when the normal picture did not load.
    if (resizeToImage && normalImage.width() > 0)
        resize(normalImage.size());
    stretch = stretchImage;
    // A mask that does not load gives an empty region, which leaves the button unmasked.
    if (!mask.isEmpty())
        setMask(QBitmap(mask));
    update();
    return true;
}

void QImageButton::SetTextPos(int x, int y)
{
    textX = x;
    textY = y;
}

void QImageButton::OnThisClicked()
{
    emit dataclicked(userData);
}

void QImageButton::paintEvent(QPaintEvent* event)
{
    if (normalImage.width() == 0) {
        QPushButton::paintEvent(event);
        return;
    }

    QRgb color = normalColor;
    const QImage* picture = &normalImage;
    bool pressed = false;
    if (!isEnabled()) {
        color = disabledColor;
        picture = &disabledImage;
    } else if (isChecked() || isDown()) {
        color = downColor;
        picture = &downImage;
        pressed = true;
    } else if (hover) {
        color = overColor;
        picture = &overImage;
    }
    // For example a disabled button without a disabled picture shows the normal one in the
    // disabled colour.
    if (picture->width() == 0)
        picture = &normalImage;

    const QRect area = event->rect();
    // Both rectangles start at the repainted area's top-left.
    const QRect target = stretch ? area : QRect(area.topLeft(), normalImage.size());
    // Always the normal picture's size: a larger state picture is cut, not shrunk.
    const QRect source(QPoint(0, 0), normalImage.size());
    // The text runs from its set position to the area's bottom-right; pressed, it moves one pixel
    // right and down.
    QRect textRect(QPoint(textX, textY), area.bottomRight());
    if (pressed)
        textRect.translate(1, 1);

    QPainter painter(this);
    painter.setPen(QColor::fromRgba(color));
    // Whichever is drawn second ends up on top.
    if (textUnderImage)
        painter.drawText(textRect, textFlags, text());
    painter.drawImage(target, *picture, source);
    if (!textUnderImage)
        painter.drawText(textRect, textFlags, text());
}

void QImageButton::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    hover = true;
    update();
}

void QImageButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    hover = false;
    update();
}

void QImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    QPushButton::mouseReleaseEvent(event);
    // Back to the normal look after a click, until the mouse leaves and comes back.
    hover = false;
    update();
}
