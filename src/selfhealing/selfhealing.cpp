/*
 * Decides when to probe and when to move. Network events are debounced by settle_, then OnSettled
 * asks for a pass through RequestPass, which spaces passes apart; failing relay figures from
 * RelayHealthRead also ask for passes. Each closed pass comes back through PassClosed, which
 * clears the unreachable mark, shows it, or emits moveWanted. Gaps are measured in tickclock
 * ticks, and every path is gated by enabled_.
 */
#include "selfhealing.h"

#include "networkevents.h"
#include "runtimelog.h"
#include "tickclock.h"

#include <QTimer>

namespace {

QString Named(const ServerSighting& server)
{
    return QStringLiteral("%1:%2").arg(server.ip, server.port);
}

QString CurrentName(const PassOutcome& outcome)
{
    for (const ServerSighting& server : outcome.servers) {
        if (server.current)
            return Named(server);
    }
    return QString();
}

} // namespace

SelfHealing::UserConnect::UserConnect(SelfHealing* healing)
    : healing_(healing)
{
    // The counter nests: two live guards keep moves blocked until both are destroyed.
    if (healing_)
        ++healing_->userConnects_;
}

SelfHealing::UserConnect::~UserConnect()
{
    if (healing_)
        --healing_->userConnects_;
}

SelfHealing::SelfHealing(NetworkEvents* events, QObject* parent)
    : QObject(parent)
    , events_(events)
    , settle_(new QTimer(this))
    , deferredPass_(new QTimer(this))
{
    settle_->setSingleShot(true);
    deferredPass_->setSingleShot(true);
    connect(settle_, &QTimer::timeout, this, &SelfHealing::OnSettled);
    connect(deferredPass_, &QTimer::timeout, this, &SelfHealing::RequestPass);
    if (events_) {
        // Read at construction so that the first settled look compares with the network the client
        // started on.
        lastFingerprint_ = QString::fromStdString(events_->CurrentPath().fingerprint);
        connect(events_, &NetworkEvents::networkChanged, this, &SelfHealing::OnNetworkChanged);
        connect(events_, &NetworkEvents::resumed, this, &SelfHealing::OnResumed);
    }
}

void SelfHealing::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    // Disabling stops both timers, forgets a pending resume and a failing relay, and clears the
    // shown mark, so nothing queued fires later.
    if (!enabled_) {
        settle_->stop();
        deferredPass_->stop();
        resumePending_ = false;
        relayFailing_ = false;
        ShowUnreachable(false);
    }
}

bool SelfHealing::WithinGap(bool everDone, quint32 since, int gapMs) const
{
    // A gap never started never blocks; ticks are subtracted through tickclock::Elapsed.
    return everDone && tickclock::Elapsed(since, tickclock::Now()) < quint32(gapMs);
}

// Changes come in bursts (an address, then its routes); one look once they
// have settled is enough.
void SelfHealing::OnNetworkChanged()
{
    // Each event restarts the timer, so a burst ends in one look settleMs after its last event.
    if (enabled_)
        settle_->start(timing_.settleMs);
}

void SelfHealing::OnResumed()
{
    if (!enabled_)
        return;
    WriteRuntimeLog(QStringLiteral("Self-healing: resumed from sleep"));
    resumePending_ = true;
    settle_->start(timing_.settleMs);
}

void SelfHealing::OnSettled()
{
    if (!enabled_ || !events_)
        return;
    const platform::NetworkPath path = events_->CurrentPath();
    const QString fingerprint = QString::fromStdString(path.fingerprint);
    const bool changed = fingerprint != lastFingerprint_;
    // Stored even when the path is unusable, so the return of a usable network differs from it and
    // counts as a change.
    lastFingerprint_ = fingerprint;
    // Without an address and a route nothing could answer: wait for the
    // change that brings them back.
    if (!path.Usable())
        return;
    // resumePending_ survives unusable looks, so a resume still brings a pass once the network
    // comes back.
    if (!changed && !resumePending_)
        return; // the same network as before, only refreshed
    resumePending_ = false;
    WriteRuntimeLog(QStringLiteral("Self-healing: the network changed; probing the servers now"));
    RequestPass();
}

// Passes asked for in a row are spaced by a pass's length, so that each is
// closed before the next begins.
void SelfHealing::RequestPass()
{
    if (!enabled_)
        return;
    if (WithinGap(passAsked_, passAskedTick_, timing_.passGapMs)) {
        if (!deferredPass_->isActive()) {
            const quint32 waited = tickclock::Elapsed(passAskedTick_, tickclock::Now());
            // The deferred pass fires when the gap ends. With a 10000 ms gap asked 4000 ms ago it
            // waits 6000 ms, then RequestPass runs again and passes the check. Requests made
            // meanwhile merge into it.
            deferredPass_->start(int(quint32(timing_.passGapMs) - waited));
        }
        return;
    }
    passAsked_ = true;
    passAskedTick_ = tickclock::Now();
    emit probePassWanted();
}

void SelfHealing::RelayHealthRead(const RelayHealth& health)
{
    // With kFailingConnects at 3, the third failure in a row about the server in use counts as
    // failing; figures about another server reset the state.
    const bool failing = health.aboutCurrent && health.failedInARow >= kFailingConnects;
    if (!enabled_ || !failing) {
        relayFailing_ = false;
        return;
    }
    // Logged only on the change into failing, not on every statistics tick.
    if (!relayFailing_)
        WriteRuntimeLog(QStringLiteral("Self-healing: %1 connections through the server in use failed in a row")
                            .arg(health.failedInARow));
    relayFailing_ = true;
    // A fresh pass tells which other servers answer now.
    if (WithinGap(relayPassAsked_, relayPassTick_, timing_.relayPassGapMs))
        return;
    relayPassAsked_ = true;
    relayPassTick_ = tickclock::Now();
    RequestPass();
}

void SelfHealing::PassClosed(const PassOutcome& outcome)
{
    if (!enabled_)
        return;
    if (!AnyCurrent(outcome)) {
        relayFailing_ = false;
        ShowUnreachable(false);
        return;
    }
    // A failing relay outranks an answering probe: a server that answers but relays nothing still
    // gets a replacement sought.
    const bool answered = CurrentAnswered(outcome);
    if (answered && !relayFailing_) {
        ShowUnreachable(false);
        return;
    }

    const int best = BestReplacement(outcome);
    if (best < 0) {
        // Logged only while the mark is not shown yet, so each unreachable spell gives one line.
        if (!unreachable_)
            WriteRuntimeLog(QStringLiteral("Self-healing: %1 %2, and no other server answers")
                                .arg(CurrentName(outcome),
                                    answered ? QStringLiteral("relays nothing") : QStringLiteral("does not answer")));
        ShowUnreachable(true);
        return;
    }
    // The user's choice comes first; the next pass looks again.
    if (userConnects_ > 0 || WithinGap(moved_, movedTick_, timing_.moveGapMs))
        return;

    // A copy, so the emitted server does not refer into the caller's outcome.
    const ServerSighting target = outcome.servers.at(best);
    moved_ = true;
    movedTick_ = tickclock::Now();
    // Cleared so that the new server is judged afresh by the next health reads.
    relayFailing_ = false;
    ShowUnreachable(false);
    WriteRuntimeLog(
        QStringLiteral("Self-healing: %1 %2; changing to %3 (%4 ms)")
            .arg(CurrentName(outcome), answered ? QStringLiteral("relays nothing") : QStringLiteral("does not answer"),
                Named(target), QString::number(target.rttMs)));
    emit moveWanted(target);
}

void SelfHealing::ShowUnreachable(bool unreachable)
{
    // Emits only on a change, so repeated calls with the same value stay silent.
    if (unreachable_ == unreachable)
        return;
    unreachable_ = unreachable;
    emit unreachableChanged(unreachable);
}
