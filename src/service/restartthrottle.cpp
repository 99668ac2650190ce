/*
 * Keeps a sliding history of start ticks, dropping at most one stale entry per start.
 */
#include "restartthrottle.h"

#include "tickclock.h"

bool RestartThrottle::RecordStart(std::uint32_t now)
{
    history_.append(now);
    if (tickclock::Elapsed(history_.first(), now) > kWindowMs)
        history_.removeFirst();
    // An eleventh remembered start makes the size 11, so it is reported and the history is trimmed
    // back to ten.
    if (history_.size() <= kMaxStarts)
        return false;
    history_.removeFirst();
    return true;
}
