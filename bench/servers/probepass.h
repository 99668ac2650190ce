// A probe pass of the real main window over every row of its server list,
// sent and matched by the client's own latency prober, each probe answered
// by a local responder; and the cost of matching replies to rows.
#pragma once

#include "serverrecord.h"

#include <QProcessEnvironment>
#include <QVector>
#include <QtGlobal>

class MainWindow;

struct ProbePassFigures {
    int probes = 0;
    int matched = 0;
    double sendWallMs = 0; // the pass started -> its last probe sent
    double sendCpuMs = 0; // this thread's CPU meanwhile (replies read in between included)
    double firstToLastMs = 0; // the pass started -> the last reply read
    double longestStallMs = 0; // longest gap of a 1 ms timer, whole pass
    double longestStallAfterSendMs = 0; // ... once the last probe is sent
};

// Every row's server must listen on `port` at a loopback address; a
// responder on 0.0.0.0:`port` answers each probe with the 8-byte reply.
ProbePassFigures RunProbePass(MainWindow* window, quint16 port);

struct MatchFigures {
    double indexMs = 0; // one reply per row, matched through the index
    double walkMsPerReply = 0; // a list walk parsing each row's "ip", per reply
    int walkSample = 0;
};

// The cost of matching one reply per row of `records`, in a scrambled order.
MatchFigures MeasureMatching(const QVector<ServerRecord>& records, int walkSample);

struct StartFigures {
    double wantedMs = -1; // process start -> the wanted probe received; -1 if it never came
    double firstMs = -1; // process start -> the first probe received
    int received = 0; // probes received in all
};

// Starts `program` in `environment` (its list names servers on loopback at
// `port`, where a responder answers as for RunProbePass) and times its
// start to the `wanted`th probe received, within 20 s; then ends it.
StartFigures StartToProbes(const QString& program, const QProcessEnvironment& environment, quint16 port, int wanted);

// Thread CPU time in ms.
double ThreadCpuMs();
