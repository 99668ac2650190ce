// The event loop's pulse during a probe pass: a 1 ms timer whose longest gap
// between two ticks is the longest stall of the loop, over the whole pass
// and once its send loop is over; and the loop run until the pass is done.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <limits>
#include <utility>

class EventLoopPulse {
public:
    // `clock` gives the times; `onTick`, when given, runs on every tick with
    // the tick's time.
    explicit EventLoopPulse(const QElapsedTimer& clock, std::function<void(qint64 now)> onTick = {})
        : clock_(clock)
        , onTick_(std::move(onTick))
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double gap = (now - last_) / 1e6;
            longestStallMs_ = qMax(longestStallMs_, gap);
            if (last_ >= sendEnd_)
                longestStallAfterSendMs_ = qMax(longestStallAfterSendMs_, gap);
            last_ = now;
            if (onTick_)
                onTick_(now);
        });
    }

    // Ticks every millisecond; the first gap runs from now.
    void Start()
    {
        last_ = clock_.nsecsElapsed();
        timer_.start(1);
    }
    // The next gap runs from `ns` (the time before it is not the pass's).
    void MeasureFrom(qint64 ns) { last_ = ns; }
    // Gaps that begin at `ns` or later come after the send loop.
    void SendLoopEndedAt(qint64 ns) { sendEnd_ = ns; }
    void Stop() { timer_.stop(); }
    // Runs the event loop until `finished` holds, at most a pass's ten
    // seconds after `startNs`; then stops the pulse.
    void RunUntil(const std::function<bool()>& finished, qint64 startNs)
    {
        QEventLoop loop;
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (finished() || clock_.nsecsElapsed() - startNs > 10000LL * 1000 * 1000)
                loop.quit();
        });
        done.start(5);
        loop.exec();
        Stop();
    }

    double LongestStallMs() const { return longestStallMs_; }
    double LongestStallAfterSendMs() const { return longestStallAfterSendMs_; }
    // A context object for connections that must end with the pulse.
    QObject* Context() { return &timer_; }

private:
    const QElapsedTimer& clock_;
    std::function<void(qint64)> onTick_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 sendEnd_ = std::numeric_limits<qint64>::max();
    double longestStallMs_ = 0;
    double longestStallAfterSendMs_ = 0;
};
