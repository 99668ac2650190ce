// Keeps the client connected without the user's help.
//
// It notices: after a change of the network or a resume from sleep, once
// the machine again has an address and a default route, it asks for a probe
// pass at once instead of waiting for the four-minute timer.
//
// It heals: when a pass ends in which the server in use did not answer, or
// the service reports that connections through that server keep failing,
// it asks to move to the answering server of the same "Connect To" choice
// with the lowest round trip. Never while the user's own connect runs,
// never twice within a minute, and never when no other server answers:
// then it reports the server in use as unreachable instead.
//
// The window does the probing and the connecting; this class only decides.
#pragma once

#include "passoutcome.h"

#include <QObject>
#include <QString>

class NetworkEvents;
class QTimer;

// What the service says of the connections through the proxy in use.
struct RelayHealth {
    bool aboutCurrent = false; // the figures are about the server in use
    quint32 failedInARow = 0; // upstream connects that failed since the last that worked
};

class SelfHealing : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int settleMs = 3000; // from a network event to the look at the network
        int moveGapMs = 60000; // at least this between two moves
        int passGapMs = 10000; // at least this between two passes asked for (a pass's length)
        int relayPassGapMs = 60000; // passes asked for because of failing connects
    };
    // Connects that fail in a row before the server in use counts as failing.
    static constexpr quint32 kFailingConnects = 3;

    // `events` may be null (nothing watched); it is not owned.
    explicit SelfHealing(NetworkEvents* events, QObject* parent = nullptr);

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }
    void SetTiming(const Timing& timing) { timing_ = timing; }
    bool IsUnreachableShown() const { return unreachable_; }

    // While one lives, the user's own connect is in progress and nothing
    // moves. Nests; a null controller is allowed.
    class UserConnect {
    public:
        explicit UserConnect(SelfHealing* healing);
        ~UserConnect();
        UserConnect(const UserConnect&) = delete;
        UserConnect& operator=(const UserConnect&) = delete;

    private:
        SelfHealing* healing_;
    };

    // The latest probe pass has been closed; `outcome` is the list after it.
    void PassClosed(const PassOutcome& outcome);
    // The service's figures, read on every statistics tick.
    void RelayHealthRead(const RelayHealth& health);

signals:
    // Run a probe pass now.
    void probePassWanted();
    // Change to `server`, as a "Change Every" step would.
    void moveWanted(const ServerSighting& server);
    // The server in use stopped (true) or went back to (false) being shown
    // as unreachable.
    void unreachableChanged(bool unreachable);

private:
    void OnNetworkChanged();
    void OnResumed();
    void OnSettled();
    void RequestPass();
    void ShowUnreachable(bool unreachable);
    bool WithinGap(bool everDone, quint32 since, int gapMs) const;

    NetworkEvents* events_;
    Timing timing_;
    bool enabled_ = true;
    int userConnects_ = 0;

    QTimer* settle_;
    QTimer* deferredPass_;
    QString lastFingerprint_;
    bool resumePending_ = false;

    bool passAsked_ = false;
    quint32 passAskedTick_ = 0;
    bool moved_ = false;
    quint32 movedTick_ = 0;
    bool relayFailing_ = false;
    bool relayPassAsked_ = false;
    quint32 relayPassTick_ = 0;
    bool unreachable_ = false;
};
