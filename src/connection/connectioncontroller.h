// Connecting, disconnecting and changing the proxy: the server in use and
// its record in the shared data block, the servers already used by "Change
// IP", the change timer, and coming back to the last server at start (also
// once a row that gave only a host name has its address).
//
// It knows the server list and the block, not the window: what the window
// shows comes out as signals, and what the user chose in it comes in
// through the choice source.
#pragma once

#include "contract/sharedata.h"
#include "xmlarray.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class HostLookup;
class SelfHealing;
class ServerListModel;
class ServerSortModel;
struct ServerSighting;

class ConnectionController : public QObject {
    Q_OBJECT

public:
    // What the user chose: where "Change IP" looks for the next server, and
    // how often the server changes by itself (0: never).
    struct Choice {
        bool anyCountry = true;
        QString country; // compared without case; only when !anyCountry
        int changeMinutes = 0;
    };

    // Connects to rows of `servers`, taken in `order`'s order; `lookup`
    // finds the addresses of rows that give a host name. `block` is the
    // shared data block (null: none; nothing then counts as connected).
    ConnectionController(contract::ShareData* block, ServerListModel* servers, ServerSortModel* order,
        HostLookup* lookup, QObject* parent = nullptr);

    // Asked whenever a choice matters; without one, any country and never.
    void SetChoiceSource(std::function<Choice()> source);
    // What the user chooses now, as the source says.
    Choice Chosen() const;
    // Self-healing moves nothing while the user's own connect runs.
    void SetSelfHealing(SelfHealing* healing);

    bool IsConnected() const;
    // The server in use or last used: "ip", "port", "protocol" and, once
    // connected through a row, the row's other fields.
    const XmlEntry& CurrentServer() const { return current_; }
    // The servers "Change IP" has used in this cycle, oldest first.
    const QStringList& UsedIps() const { return usedIps_; }
    bool IsChangeTimerRunning() const { return changeTimer_.isActive(); }
    int ChangeIntervalMs() const { return changeTimer_.interval(); }

    // Connects to the listed server with this address, port and protocol;
    // any other values (empty ones included) disconnect. The record, the
    // `connected` flag and the saved last server follow. True when
    // connected; a redirect module that cannot be installed is told and
    // leaves everything disconnected.
    bool Connect(const QString& ip, const QString& port, const QString& protocol);
    // The next listed server of the chosen country not used in this cycle;
    // once all are used a new cycle starts. False when there is none.
    // A failed connect still counts as done (true) and uses nothing up.
    bool ChangeIp();
    // The user's start/stop: a connection ends; otherwise the server in use
    // comes back (when any country is chosen) or the next one is taken, and
    // the change timer runs at the chosen interval. False when nothing
    // could be started.
    bool Toggle();
    // A row's Connect button: the choice goes back to any country and no
    // change (choiceReset), then the row is connected, or disconnected when
    // it is the one in use. A row without an address says why instead.
    void ConnectRow(int row);
    // Self-healing's move: connected, it counts as used and as a change.
    void MoveTo(const ServerSighting& server);

    // What the change timer runs when it is due: a change, only while
    // connected.
    void ChangeIfConnected();

    // Back to the connection saved when the last run ended; a row still
    // being looked up connects once its address is found. The last server
    // used becomes the current one either way.
    void RestoreLast();
    // With a connection, the change timer runs at the chosen interval.
    void ResumeChangeTimer();

signals:
    // The connection status as rich text (the list's texts escaped).
    void statusChanged(const QString& richText);
    // A connect or disconnect has been stored in the block.
    void connectionSet(bool connected);
    // Another server has been taken by a change.
    void ipChanged();
    // The choice went back to any country and no change.
    void choiceReset();
    // Saved settings changed and should be written.
    void settingsChanged();

private:
    void OnHostLookedUp(const QString& host, bool found);
    // Stops what runs by itself before the user's own choice.
    void UserChooses();

    contract::ShareData* block_;
    ServerListModel* servers_;
    ServerSortModel* order_;
    HostLookup* lookup_;
    SelfHealing* selfHealing_ = nullptr;
    std::function<Choice()> choice_;
    XmlEntry current_;
    QStringList usedIps_;
    QTimer changeTimer_;
    // The connection a start restores once the host name of its row has
    // been looked up (ip, port, protocol); empty when none waits.
    QStringList restoreAfterLookup_;
};
