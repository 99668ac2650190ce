// The signals that end a session from outside: SIGTERM (log-out, a service
// manager), SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal went).
// Instead of dying on the spot, the program is told through its event loop
// and runs the same shutdown as Quit. Nothing happens on Windows.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Takes the three signals over for as long as the object lives (one at a
    // time); they are given back their default action when it goes.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the signals could not be taken over (they then end the
    // program as they always did).
    bool IsActive() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private:
    void Drain();

    QSocketNotifier* notifier_ = nullptr;
};
