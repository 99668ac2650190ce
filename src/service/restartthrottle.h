// Counts the starts of the redirect service: more than ten within twenty
// minutes means it keeps dying, and every further start is reported.
#pragma once

#include <QList>
#include <cstdint>

class RestartThrottle {
public:
    static constexpr std::uint32_t kWindowMs = 20 * 60 * 1000;
    static constexpr int kMaxStarts = 10;

    // Records a start at tick `now` (32-bit milliseconds, may have wrapped
    // since the oldest entry). At most one entry older than the window is
    // dropped per start. True when this start is one too many: the caller
    // reports it, and the oldest entry has then been dropped so the history
    // holds kMaxStarts entries again.
    bool RecordStart(std::uint32_t now);

    // Tick counts of the remembered starts, oldest first.
    const QList<std::uint32_t>& History() const { return history_; }
    void Clear() { history_.clear(); }

private:
    QList<std::uint32_t> history_;
};
