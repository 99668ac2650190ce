// A label with a pointing-hand cursor that remembers a link address.
#pragma once

#include <QLabel>

class QHTMLLabel : public QLabel {
public:
    explicit QHTMLLabel(QWidget* parent = nullptr);

    QString linkUrl;

protected:
    // Remembers the label's text as the link when none is set; the press is
    // not passed on.
    void mousePressEvent(QMouseEvent* event) override;
};
