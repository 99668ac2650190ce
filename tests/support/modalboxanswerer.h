// Answers the program's modal message boxes in a test instead of a user.
//
//   ModalBoxAnswerer boxes;                 // every box answered as by Enter
//   boxes.enqueue(QMessageBox::No);         // ... except the first: No
//   RunSomethingThatAsks();
//   QCOMPARE(boxes.requests().size(), 1);
//   QCOMPARE(boxes.requests().at(0).text, QStringLiteral("Really?"));
//
// Only one may exist at a time; the destructor puts real boxes back.
#pragma once

#include "modalboxes.h"

#include <QList>
#include <QQueue>

class ModalBoxAnswerer {
public:
    // `fallback` answers when the queue is empty; NoButton means the box's
    // default button, or its first button when it has no default.
    explicit ModalBoxAnswerer(QMessageBox::StandardButton fallback = QMessageBox::NoButton);
    ~ModalBoxAnswerer();
    ModalBoxAnswerer(const ModalBoxAnswerer&) = delete;
    ModalBoxAnswerer& operator=(const ModalBoxAnswerer&) = delete;

    // Answers for the next boxes, in order.
    void enqueue(QMessageBox::StandardButton answer);
    // Every box asked for so far, in order.
    QList<modalboxes::Request> requests() const { return requests_; }
    // Forgets the boxes asked for so far (a test's set-up had some).
    void clearRequests() { requests_.clear(); }

private:
    QMessageBox::StandardButton Answer(const modalboxes::Request& request);

    QMessageBox::StandardButton fallback_;
    QQueue<QMessageBox::StandardButton> queue_;
    QList<modalboxes::Request> requests_;
};
