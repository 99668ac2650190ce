/*
 * Installs TestNow's shared static counter as the tick source for the class's whole run, then
 * clears it.
 */
#include "tickclocktest.h"

#include "tickclock.h"

quint32& TestNow()
{
    static quint32 now = 0;
    return now;
}

void TickClockTest::initTestCase()
{
    tickclock::SetSource([] { return TestNow(); });
}

void TickClockTest::cleanupTestCase()
{
    tickclock::SetSource({});
}
