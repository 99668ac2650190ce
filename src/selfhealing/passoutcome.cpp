/*
 * Copies the sorted server list into plain sightings and answers the controller's questions about
 * them. The outcome holds values and no reference to the model, so it stays usable after the list
 * changes.
 */
#include "passoutcome.h"

#include "serversortmodel.h"

PassOutcome ReadPassOutcome(const ServerSortModel& list, const QString& countryChoice)
{
    PassOutcome outcome;
    outcome.country = countryChoice;
    const QVector<int> order = list.ListOrder();
    outcome.servers.reserve(order.size());
    for (int row : order) {
        const ServerRecord& record = list.Servers()->Record(row);
        ServerSighting server;
        server.ip = record.ip;
        server.port = record.portText;
        server.protocol = record.protocol;
        server.country = record.country;
        server.current = record.isConnected;
        // A probe still outstanding (probeSentTick not 0), or any miss since the last reply, means
        // not answered, even with an old round trip on record.
        server.answered
            = record.replies > 0 && record.missedReplies == 0 && record.lastRttMs >= 0 && record.probeSentTick == 0;
        // The round trip is -1 unless answered, so BestReplacement never compares a stale figure.
        server.rttMs = server.answered ? record.lastRttMs : -1;
        outcome.servers.append(server);
    }
    return outcome;
}

bool AnyCurrent(const PassOutcome& outcome)
{
    for (const ServerSighting& server : outcome.servers) {
        if (server.current)
            return true;
    }
    return false;
}

bool CurrentAnswered(const PassOutcome& outcome)
{
    for (const ServerSighting& server : outcome.servers) {
        if (server.current && server.answered)
            return true;
    }
    return false;
}

int BestReplacement(const PassOutcome& outcome)
{
    // Country matching ignores case; an empty choice lets every country compete.
    const QString country = outcome.country.toLower();
    int best = -1;
    for (int i = 0; i < outcome.servers.size(); ++i) {
        const ServerSighting& server = outcome.servers.at(i);
        if (server.current || !server.answered || server.ip.isEmpty())
            continue;
        if (!country.isEmpty() && server.country.toLower() != country)
            continue;
        // Strict less-than keeps the earlier row on a tie: rows of 40, 25 and 25 ms give index 1.
        if (best < 0 || server.rttMs < outcome.servers.at(best).rttMs)
            best = i;
    }
    return best;
}
