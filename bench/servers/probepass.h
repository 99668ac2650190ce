// A probe pass over every row of the server tree, answered by a local
// responder, with each reply matched to its row the way the client does it
// (address index, bar, figures text).
#pragma once

#include <QtGlobal>

class QTreeWidget;
class ServerAddressIndex;
class ServerRows;

struct ProbePassFigures {
    int probes = 0;
    int matched = 0;
    double sendLoopMs = 0; // sending every probe, one loop
    double firstToLastMs = 0; // first probe sent -> last reply matched
    double longestStallMs = 0; // longest gap of a 1 ms timer, whole pass
    double longestStallAfterSendMs = 0; // ... once the send loop is over
};

// Every row's server must listen on `port` at a loopback address; a
// responder on 0.0.0.0:`port` answers each probe with the 8-byte reply.
// `receiveBuffer` > 0 asks for that socket receive buffer (bytes); 0 keeps
// the system's default, as an unbound probe socket has.
ProbePassFigures RunProbePass(
    QTreeWidget* tree, ServerRows* rows, ServerAddressIndex* index, quint16 port, int receiveBuffer);

struct MatchFigures {
    double indexMs = 0; // one reply per row, matched through the index
    double walkMsPerReply = 0; // a list walk parsing each row's "ip", per reply
    int walkSample = 0;
};

// The cost of matching one reply per row, in a scrambled order.
MatchFigures MeasureMatching(QTreeWidget* tree, ServerAddressIndex* index, int walkSample);
