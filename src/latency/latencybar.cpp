#include "latencybar.h"

namespace {

constexpr quint32 kFastRoundTripMs = 50;
constexpr quint32 kSlowRoundTripMs = 2800;
constexpr int kDeadBarValue = 69;

// 0.95 as the single-precision value it has always been (0.949999988...),
// applied in double precision: 3000 decays to 2849, not 2850.
const double kDecay = static_cast<double>(0.95f);

} // namespace

BarState BarAfterReply(quint32 roundTripMs)
{
    quint32 d = roundTripMs;
    if (d < kFastRoundTripMs)
        d = 0;
    else if (d > kSlowRoundTripMs)
        d = kSlowRoundTripMs;
    return { 0, kReplyBarMaximum, qMax(kReplyBarMaximum - static_cast<int>(d), kReplyBarFloor) };
}

BarState BarAfterMiss(const BarState& current, int missedReplies)
{
    if (missedReplies >= kMissesUntilDead)
        return { 0, 100, kDeadBarValue };
    // The conversion truncates toward zero.
    return { current.minimum, current.maximum, static_cast<int>(current.value * kDecay) };
}
