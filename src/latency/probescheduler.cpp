/*
 * Times the probe passes with one repeating timer. The constructor stamps the tick clock,
 * ScheduleFirstPass arms the timer for what is left of the first delay, and each timeout runs
 * RunPass, which sets the full interval and then starts the prober's pass.
 */
#include "probescheduler.h"

#include "latencyprober.h"
#include "tickclock.h"

namespace {

int PassIntervalMs()
{
    // Read once per process. An unparsable value, or one outside 10000..240000 (5000, for
    // example), gives 240000.
    static const int interval = [] {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("TARNWICK_PROBE_INTERVAL_MS", &ok);
        return ok && ms >= LatencyProber::kPassLengthMs && ms <= ProbeScheduler::kPassIntervalMs
            ? ms
            : ProbeScheduler::kPassIntervalMs;
    }();
    return interval;
}

} // namespace

ProbeScheduler::ProbeScheduler(LatencyProber* prober, QObject* parent)
    : QObject(parent)
    , prober_(prober)
    , madeAtTick_(tickclock::Now())
{
    connect(&timer_, &QTimer::timeout, this, &ProbeScheduler::RunPass);
}

void ProbeScheduler::ScheduleFirstPass()
{
    const std::uint32_t waited = tickclock::Elapsed(madeAtTick_, tickclock::Now());
    // For example, 300 ms already waited starts the timer at 500; 900 starts it at 0.
    timer_.start(waited >= std::uint32_t(kFirstPassDelayMs) ? 0 : kFirstPassDelayMs - int(waited));
}

void ProbeScheduler::RunPass()
{
    // The first timeout still carries the first-pass delay, so that one switches the interval;
    // later calls find it equal and skip.
    if (timer_.interval() != PassIntervalMs())
        timer_.setInterval(PassIntervalMs());
    prober_->StartPass();
    emit passStarted();
}
