#include "passoutcome.h"

#include "serverrecord.h"

#include <QTreeWidget>

PassOutcome ReadPassOutcome(const QTreeWidget& list, const QString& countryChoice)
{
    PassOutcome outcome;
    outcome.country = countryChoice;
    const int count = list.topLevelItemCount();
    outcome.servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        const ServerRecord* record = RecordOf(list.topLevelItem(i));
        if (!record)
            continue;
        ServerSighting server;
        server.ip = record->attributes.value(QStringLiteral("ip"));
        server.port = record->attributes.value(QStringLiteral("port"));
        server.protocol = record->attributes.value(QStringLiteral("protocol"));
        server.country = record->attributes.value(QStringLiteral("country"));
        server.current = record->isConnected;
        server.answered = record->replies > 0 && record->missedReplies == 0 && record->lastRttMs >= 0
            && record->probeSentTick == 0;
        server.rttMs = server.answered ? record->lastRttMs : -1;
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
    const QString country = outcome.country.toLower();
    int best = -1;
    for (int i = 0; i < outcome.servers.size(); ++i) {
        const ServerSighting& server = outcome.servers.at(i);
        if (server.current || !server.answered || server.ip.isEmpty())
            continue;
        if (!country.isEmpty() && server.country.toLower() != country)
            continue;
        if (best < 0 || server.rttMs < outcome.servers.at(best).rttMs)
            best = i;
    }
    return best;
}
