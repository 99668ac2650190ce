// A push button drawn from pictures instead of the style: a normal picture
// and optional pressed, hover and disabled ones, with the text painted over
// (or under) them in a colour per state. Without a normal picture it is a
// plain push button.
#pragma once

#include <QImage>
#include <QPushButton>
#include <QRgb>

class QImageButton : public QPushButton {
    Q_OBJECT
public:
    explicit QImageButton(QWidget* parent = nullptr);
    ~QImageButton() override;

    // Loads the pictures (an empty down, over or disabled path keeps the
    // earlier picture), optionally sizes the button to the normal picture,
    // and cuts the button to the black part of a one-bit `mask` picture when
    // one is given. Always true.
    bool SetImages(const QString& normal, const QString& down, const QString& over, const QString& disabled,
        bool resizeToImage, bool stretchImage, const QString& mask);
    // Top-left corner of the text rectangle, in widget coordinates.
    void SetTextPos(int x, int y);

    QImage normalImage; // null: painted as a plain push button
    QImage downImage; // pressed or checked
    QImage overImage; // mouse over the button
    QImage disabledImage;
    int textFlags = Qt::AlignHCenter | Qt::AlignVCenter;
    bool hover = false;
    bool textUnderImage = false; // true: the picture is painted over the text
    QRgb normalColor = 0xff000000;
    QRgb downColor = 0xff000000;
    QRgb overColor = 0xff000000;
    QRgb disabledColor = 0xff7f7f7f;
    qint32 textX = 0;
    qint32 textY = 0;
    bool stretch = false; // stretch the picture over the repainted area
    quint32 userData = 0; // carried by dataclicked

signals:
    void dataclicked(quint32 userData);

protected slots:
    void OnThisClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
