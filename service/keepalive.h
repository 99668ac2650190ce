// Letting go of a peer that has gone without a word: an upstream that stops
// answering (a dead proxy, a lost network) is given up within a bounded
// time instead of holding the program's connection open for ever.
#pragma once

namespace svc {

// Idle this long, then this many unanswered keep-alive probes this far
// apart: 15 s + 3 x 10 s = 45 s. Data left unacknowledged for the same time
// ends the connection too (TCP_USER_TIMEOUT).
constexpr int kKeepAliveIdleS = 15;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveProbes = 3;
constexpr int kUnacknowledgedMs = 45 * 1000;

// Turns keep-alive and the unacknowledged-data limit on for a connected
// upstream socket. Best effort: a refused option leaves the socket as is.
void WatchForDeadPeer(int fd);

// Closes nothing, but makes the next close of `fd` a reset (RST) instead of
// an orderly end: the program learns that its connection failed.
void ResetOnClose(int fd);

} // namespace svc
