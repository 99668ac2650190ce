#include "modalboxes.h"

#include <QApplication>
#include <QIcon>
#include <utility>

namespace modalboxes {
namespace {

Answerer& CurrentAnswerer()
{
    static Answerer answerer;
    return answerer;
}

// The look of QMessageBox::about: the application's icon, one OK button.
void MakeAbout(QMessageBox& box)
{
    const QIcon icon = QApplication::windowIcon();
    box.setIconPixmap(icon.pixmap(icon.actualSize(QSize(64, 64))));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
}

} // namespace

void SetAnswerer(Answerer answerer)
{
    CurrentAnswerer() = std::move(answerer);
}

QMessageBox::StandardButton Show(QWidget* parent, const Request& asked)
{
    Request request = asked;
    request.parent = parent;
    if (const Answerer& answerer = CurrentAnswerer())
        return answerer(request);

    QMessageBox box(parent);
    box.setWindowTitle(request.title);
    box.setText(request.text);
    switch (request.kind) {
    case Request::About:
        MakeAbout(box);
        break;
    case Request::Question:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(request.buttons);
        if (request.defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(request.defaultButton);
        break;
    case Request::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Escape and the close button end the box through its escape button,
    // which QMessageBox picks itself (Cancel, else No, else a lone button).
    box.exec();
    return box.standardButton(box.clickedButton());
}

void Information(QWidget* parent, const QString& title, const QString& text)
{
    Request request;
    request.kind = Request::Information;
    request.title = title;
    request.text = text;
    Show(parent, request);
}

} // namespace modalboxes
