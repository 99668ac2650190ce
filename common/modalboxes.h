// Every modal message box of the program goes through here, so tests can
// answer them instead of a user (no timers clicking blindly).
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace modalboxes {

struct Request {
    enum Kind { Information, Question, About };
    Kind kind = Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // The window or dialog the box opens over (centred on it), filled in by
    // Show from its argument; null puts it in the middle of the screen.
    QWidget* parent = nullptr;
};

// When an answerer is set, no box is shown: it receives the request and
// its result is the button "pressed". Pass an empty function to restore.
using Answerer = std::function<QMessageBox::StandardButton(const Request&)>;
void SetAnswerer(Answerer answerer);

// Shows the box modally (or asks the answerer) and returns the button.
QMessageBox::StandardButton Show(QWidget* parent, const Request& request);

// An information box with a single OK button.
void Information(QWidget* parent, const QString& title, const QString& text);

} // namespace modalboxes
