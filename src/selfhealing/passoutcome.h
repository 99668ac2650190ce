// What one probe pass found out about each listed server, in the terms the
// self-healing controller weighs: is the server in use answering, and which
// other server of the allowed countries answers fastest.
#pragma once

#include <QString>
#include <QVector>

class ServerSortModel;

struct ServerSighting {
    QString ip;
    QString port;
    QString protocol;
    QString country;
    bool current = false; // the server in use
    bool answered = false; // it answered the pass's probe
    qint32 rttMs = -1; // its round trip when it answered
};

struct PassOutcome {
    QVector<ServerSighting> servers; // in list order
    QString country; // the "Connect To" choice; empty: any country
};

// The rows of the server list, in list order, right after a pass was
// closed. A row counts as answered when its last probe was answered (no
// miss since).
PassOutcome ReadPassOutcome(const ServerSortModel& list, const QString& countryChoice);

// True when some server is in use.
bool AnyCurrent(const PassOutcome& outcome);
// True when the server in use answered (any of its rows: duplicates of one
// server credit only the first).
bool CurrentAnswered(const PassOutcome& outcome);
// The answering server of the allowed countries, other than the one in use,
// with the lowest round trip, the first in list order among equals; -1 when
// there is none.
int BestReplacement(const PassOutcome& outcome);
