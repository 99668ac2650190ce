// The strength bar of a server row as the latency test moves it: an answered
// probe shows 2200 to 3000 of 3000 by its round trip; a missed one decays
// the bar, and from the fifth miss in a row it shows 69 of 100.
#pragma once

#include "serverrecord.h"

#include <QtGlobal>

constexpr int kReplyBarMaximum = 3000;
constexpr int kReplyBarFloor = 2200;
constexpr int kMissesUntilDead = 5;

// The bar after a reply that took `roundTripMs`.
BarState BarAfterReply(quint32 roundTripMs);

// The bar after a miss; `missedReplies` counts this miss.
BarState BarAfterMiss(const BarState& current, int missedReplies);
