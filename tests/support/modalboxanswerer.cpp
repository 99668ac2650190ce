/*
 * Installs itself as the modalboxes answerer for its lifetime and records every request it sees.
 * It answers from the queue first, then from the fallback, then with the box's default, then with
 * its lowest button flag. The destructor installs an empty answerer.
 */
#include "modalboxanswerer.h"

ModalBoxAnswerer::ModalBoxAnswerer(QMessageBox::StandardButton fallback)
    : fallback_(fallback)
{
    modalboxes::SetAnswerer([this](const modalboxes::Request& request) { return Answer(request); });
}

ModalBoxAnswerer::~ModalBoxAnswerer()
{
    modalboxes::SetAnswerer(modalboxes::Answerer());
}

void ModalBoxAnswerer::enqueue(QMessageBox::StandardButton answer)
{
    queue_.enqueue(answer);
}

QMessageBox::StandardButton ModalBoxAnswerer::Answer(const modalboxes::Request& request)
{
    requests_.append(request);
    if (!queue_.isEmpty())
        return queue_.dequeue();
    if (fallback_ != QMessageBox::NoButton)
        return fallback_;
    if (request.defaultButton != QMessageBox::NoButton)
        return request.defaultButton;
    // The lowest flag of the box's buttons.
    const int buttons = int(request.buttons);
    // x & -x keeps the lowest set bit: Ok | Cancel (0x400 | 0x400000) gives Ok, and no buttons
    // gives 0, which is NoButton.
    return QMessageBox::StandardButton(buttons & -buttons);
}
