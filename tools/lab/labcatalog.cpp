/*
 * Builds the catalog of lab servers as LabServer records. MakeLabCatalog walks the indices in
 * order, taking the hand-written kDozen entry for the first twelve and a pick computed by
 * MadeUpPick after that. FromPick then turns each pick into a server, with country texts from
 * kCountries and the address from LabServerAddress. Ports are left at 0 for the caller to fill.
 */
#include "labcatalog.h"

namespace {

// One country: its two-letter flag name and three cities, which a pick selects among by index.
struct Country {
    const char* flag;
    const char* name;
    const char* cities[3];
};

const Country kCountries[] = {
    { "us", "United States", { "New York", "Los Angeles", "Chicago" } },
    { "ca", "Canada", { "Toronto", "Montreal", "Vancouver" } },
    { "gb", "United Kingdom", { "London", "Manchester", "Edinburgh" } },
    { "de", "Germany", { "Frankfurt", "Berlin", "Munich" } },
    { "fr", "France", { "Paris", "Marseille", "Lyon" } },
    { "nl", "Netherlands", { "Amsterdam", "Rotterdam", "Utrecht" } },
    { "se", "Sweden", { "Stockholm", "Gothenburg", "Malmo" } },
    { "ch", "Switzerland", { "Zurich", "Geneva", "Basel" } },
    { "jp", "Japan", { "Tokyo", "Osaka", "Nagoya" } },
    { "sg", "Singapore", { "Singapore", "Jurong", "Tampines" } },
    { "au", "Australia", { "Sydney", "Melbourne", "Perth" } },
    { "br", "Brazil", { "Sao Paulo", "Rio de Janeiro", "Brasilia" } },
    { "in", "India", { "Mumbai", "Bangalore", "Delhi" } },
    { "es", "Spain", { "Madrid", "Barcelona", "Valencia" } },
    { "it", "Italy", { "Milan", "Rome", "Turin" } },
};
constexpr int kCountryCount = int(sizeof kCountries / sizeof kCountries[0]);

// Everything about a server except its address: indices into kCountries and its cities, plus the
// probe figures copied straight into LabServer.
struct Pick {
    int country;
    int city;
    const char* protocol;
    bool login;
    int strength;
    int latencyMs;
    int lossPercent;
    quint32 connections;
};

// The demo dozen: near and far servers, both protocols, some with a login,
// one that loses a third of its probes and one that never answers them.
const Pick kDozen[] = {
    { 0, 0, "socks5", false, 92, 25, 0, 412 },
    { 0, 1, "http", true, 85, 90, 0, 268 },
    { 1, 0, "socks5", true, 88, 60, 0, 133 },
    { 2, 0, "http", false, 80, 140, 0, 517 },
    { 3, 0, "socks5", false, 90, 110, 0, 604 },
    { 4, 0, "http", true, 76, 180, 0, 221 },
    { 5, 0, "socks5", true, 83, 120, 0, 389 },
    { 6, 0, "socks5", false, 70, 260, 30, 95 },
    { 7, 0, "http", false, 74, 210, 0, 142 },
    { 8, 0, "socks5", false, 64, 480, 0, 733 },
    { 9, 0, "http", true, 60, 380, 100, 58 },
    { 10, 0, "socks5", false, 52, 900, 0, 176 },
};
constexpr int kDozenCount = int(sizeof kDozen / sizeof kDozen[0]);

LabServer FromPick(const Pick& pick, int index, int perCountry)
{
    const Country& country = kCountries[pick.country];
    LabServer server;
    server.tag = QStringLiteral("%1 %2").arg(QString::fromLatin1(country.flag).toUpper()).arg(perCountry);
    server.country = QString::fromLatin1(country.name);
    server.city = QString::fromLatin1(country.cities[pick.city]);
    server.flag = QString::fromLatin1(country.flag);
    server.address = LabServerAddress(index);
    server.protocol = QString::fromLatin1(pick.protocol);
    // Logins count from 1 while index counts from 0: server index 1, in the United States, gets
    // user lab2 and password pw-us-2.
    if (pick.login) {
        server.user = QStringLiteral("lab%1").arg(index + 1);
        server.pass = QStringLiteral("pw-%1-%2").arg(country.flag).arg(index + 1);
    }
    server.strength = pick.strength;
    server.latencyMs = pick.latencyMs;
    server.lossPercent = pick.lossPercent;
    server.connectionsBase = pick.connections;
    return server;
}

// Servers past the dozen: countries in turn, figures spread by the index so
// that a long list has a little of everything.
Pick MadeUpPick(int index)
{
    Pick pick;
    // The figures cycle with the index. Index 12 gives India, first city, socks5, a login,
    // strength 40 + 84 % 60 = 64 and latency 20 + 444 % 700 = 464 ms. Strength always stays within
    // 40..99 and latency within 20..719.
    pick.country = index % kCountryCount;
    pick.city = (index / kCountryCount) % 3;
    pick.protocol = index % 2 ? "http" : "socks5";
    pick.login = index % 3 == 0;
    pick.strength = 40 + (index * 7) % 60;
    pick.latencyMs = 20 + (index * 37) % 700;
    pick.lossPercent = index % 10 == 0 ? 20 : 0;
    pick.connections = quint32((index * 131) % 1000);
    return pick;
}

} // namespace

QHostAddress LabServerAddress(int index)
{
    const quint32 block = quint32(index / 250);
    const quint32 host = quint32(2 + index % 250);
    return QHostAddress((127u << 24) | (block << 8) | host);
}

QVector<LabServer> MakeLabCatalog(int count)
{
    QVector<LabServer> servers;
    servers.reserve(count);
    // Counts each country's servers so far, so tags number them from 1: indices 0 and 1 are both
    // United States and become US 1 and US 2.
    int perCountry[kCountryCount] = {};
    for (int i = 0; i < count; ++i) {
        const Pick pick = i < kDozenCount ? kDozen[i] : MadeUpPick(i);
        servers.append(FromPick(pick, i, ++perCountry[pick.country]));
    }
    return servers;
}
