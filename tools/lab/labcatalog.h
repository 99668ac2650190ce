// The servers the lab lists and runs: where each listens, what it speaks,
// how it answers probes. The first dozen are hand-picked; more are made up
// from the same countries for long lists.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QVector>

struct LabServer {
    QString tag;
    QString country;
    QString city;
    QString flag; // two-letter name of the picture under data/config/flags/
    QHostAddress address; // 127.0.0.2 and up
    quint16 port = 0; // 0 until the lab has picked one
    QString protocol; // "socks5" or "http"
    QString user; // empty: no login
    QString pass;
    int strength = 0; // initial bar value in the list
    int latencyMs = 0; // before the probe reply
    int lossPercent = 0; // share of probes left unanswered
    quint32 connectionsBase = 0; // added to the sessions served in replies
};

// Addresses for `count` servers: 127.0.0.2 ... 127.0.0.251, then 127.0.1.2
// and so on, never .0, .1, .255 of any block.
QHostAddress LabServerAddress(int index);
// The most servers the lab can place.
constexpr int kMaxLabServers = 250 * 256;

// `count` servers with ports still 0.
QVector<LabServer> MakeLabCatalog(int count);
