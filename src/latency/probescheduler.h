// When the latency test runs: a first probe pass a fixed time after the
// window was made, then one every four minutes. The passes themselves are
// LatencyProber's.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

class LatencyProber;

class ProbeScheduler : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstPassDelayMs = 800;
    static constexpr int kPassIntervalMs = 240000;

    // The first pass counts from now (the tick clock's now).
    explicit ProbeScheduler(LatencyProber* prober, QObject* parent = nullptr);

    // Arms the first pass: kFirstPassDelayMs after this was made, at once
    // when that moment has passed (the list's download and reading count
    // towards the wait, not before it).
    void ScheduleFirstPass();
    // A pass now, as the timer runs them; the timer then waits the full
    // interval (TARNWICK_PROBE_INTERVAL_MS may shorten it for tests, never
    // below a pass's length).
    void RunPass();

    bool IsScheduled() const { return timer_.isActive(); }
    // How long the timer waits between its passes (the first wait included).
    int IntervalMs() const { return timer_.interval(); }

signals:
    // A pass has just started.
    void passStarted();

private:
    LatencyProber* prober_;
    QTimer timer_;
    std::uint32_t madeAtTick_;
};
