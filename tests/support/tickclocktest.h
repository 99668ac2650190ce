// The base of test classes that run on a tick clock of their own: from the
// start of the run to its end, tickclock::Now() reads TestNow(), which the
// tests set and move, so that waits and round trips are exact.
#pragma once

#include <QObject>

quint32& TestNow();

class TickClockTest : public QObject {
    Q_OBJECT

protected slots:
    void initTestCase();
    void cleanupTestCase();
};
