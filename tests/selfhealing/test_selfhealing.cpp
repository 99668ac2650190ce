// The self-healing controller with an event source and a clock of the
// test's own: when it asks for a probe pass after network changes and
// resumes, whom it moves to after a pass (or says nobody answers), and what
// holds it back (the user's own connect, the one-minute gap, the switch).
#include "networkevents.h"
#include "passoutcome.h"
#include "runtimelogwatcher.h"
#include "selfhealing.h"
#include "serverlistmodel.h"
#include "serversortmodel.h"
#include "tickclocktest.h"

#include <QtTest>

namespace {

// Stands in for the platform's network events: a test sets path first and then emits, so anything
// reading CurrentPath after the signal sees the new network.
class FakeEvents : public NetworkEvents {
public:
    // Left at its default until init sets it; each test replaces it before calling Change or
    // Resume when it wants a different network.
    platform::NetworkPath path;
    platform::NetworkPath CurrentPath() const override { return path; }
    void Change() { emit networkChanged(); }
    void Resume() { emit resumed(); }
};

// With usable false, both hasAddress and hasDefaultRoute are cleared, the shape a lost network
// takes here. The fingerprint identifies the network: the same text again counts as the same
// network, which is why a Change with init's path asks nothing.
platform::NetworkPath Path(const std::string& fingerprint, bool usable = true)
{
    platform::NetworkPath path;
    path.hasAddress = usable;
    path.hasDefaultRoute = usable;
    path.fingerprint = fingerprint;
    return path;
}

// One server of a pass, written "ip country rtt" with rtt -1 for a miss and
// a leading "*" for the server in use.
ServerSighting Sighting(const QString& text)
{
    QString rest = text;
    ServerSighting server;
    server.current = rest.startsWith(QLatin1Char('*'));
    if (server.current)
        rest.remove(0, 1);
    const QStringList parts = rest.split(QLatin1Char(' '));
    // A "-" in the address place gives an empty ip, the row without an address that afterAPass
    // expects to be passed over.
    server.ip = parts.at(0) == QLatin1String("-") ? QString() : parts.at(0);
    server.port = QStringLiteral("1080");
    server.protocol = QStringLiteral("socks5");
    server.country = parts.at(1);
    server.rttMs = parts.at(2).toInt();
    // Only a negative round trip is a miss, so an rtt of 0 would still count as answered.
    server.answered = server.rttMs >= 0;
    return server;
}

// Keeps the order of the given strings, since ties are settled by list order. An empty country
// means no country was chosen.
PassOutcome Outcome(const QStringList& servers, const QString& country = QString())
{
    PassOutcome outcome;
    outcome.country = country;
    for (const QString& server : servers)
        outcome.servers.append(Sighting(server));
    return outcome;
}

const QStringList kDeadInUse { "*10.0.0.1 US -1", "10.0.0.2 US 90", "10.0.0.3 CA 30" };

} // namespace

// TestNow() sets the tick the controller takes as now. Tests move it by hand to cross the pass
// length and the one-minute gap without waiting.
class TestSelfHealing : public TickClockTest {
    Q_OBJECT

private slots:
    void init()
    {
        // Every test starts at a known tick, so each += step gives a known gap.
        TestNow() = 1000;
        events_.reset(new FakeEvents);
        // The network every test starts on: address and route present, with a fixed fingerprint.
        events_->path = Path("a eth0 192.0.2.7\nr4 eth0 192.0.2.1\n");
        healing_.reset(new SelfHealing(events_.get()));
        SelfHealing::Timing timing;
        // A short settle time, so the 100–150 ms waits and QTRY's polling cover it. Passes still
        // come only after it, which is why passes_ is 0 right after a burst of changes.
        timing.settleMs = 30;
        healing_->SetTiming(timing);
        passes_ = 0;
        moves_.clear();
        unreachable_.clear();
        // Each signal is recorded in arrival order, so a test can compare the whole sequence, such
        // as unreachable going true and then false.
        connect(healing_.get(), &SelfHealing::probePassWanted, this, [this] { ++passes_; });
        connect(healing_.get(), &SelfHealing::moveWanted, this, [this](const ServerSighting& s) { moves_ << s.ip; });
        connect(healing_.get(), &SelfHealing::unreachableChanged, this, [this](bool u) { unreachable_ << u; });
    }

    void cleanup()
    {
        // The controller is torn down before the events object it was built on.
        healing_.reset();
        events_.reset();
    }

    // --- noticing ---

    void aBurstOfChangesGivesOnePassOnceSettled()
    {
        // A new fingerprint; three changes within one settle window make a single pass.
        events_->path = Path("a wlan0 198.51.100.4\nr4 wlan0 198.51.100.1\n");
        events_->Change();
        events_->Change();
        events_->Change();
        QCOMPARE(passes_, 0); // not before the changes have settled
        QTRY_COMPARE(passes_, 1);
        // Waiting well past the settle time shows the burst asked no second pass.
        QTest::qWait(100);
        QCOMPARE(passes_, 1);
    }

    void theSameNetworkRefreshedAsksNothing()
    {
        // The path is still init's, so this change names no new network.
        events_->Change();
        QTest::qWait(150);
        QCOMPARE(passes_, 0);
    }

    void aPassOnlyOnceAddressAndRouteAreBack()
    {
        // A pass needs both an address and a default route; this path has neither.
        events_->path = Path(std::string(), false);
        events_->Change();
        QTest::qWait(150);
        QCOMPARE(passes_, 0);
        // An address, but no route yet.
        platform::NetworkPath addressOnly = Path("a eth0 192.0.2.7\n");
        // The fingerprint differs, but with no route the network is not usable yet.
        addressOnly.hasDefaultRoute = false;
        events_->path = addressOnly;
        events_->Change();
        QTest::qWait(150);
        QCOMPARE(passes_, 0);
        // Back on the very network it had before it went.
        TestNow() += 20000;
        // The same fingerprint as at the start, yet a pass comes, because the network went away in
        // between.
        events_->path = Path("a eth0 192.0.2.7\nr4 eth0 192.0.2.1\n");
        events_->Change();
        QTRY_COMPARE(passes_, 1);
    }

    void resumeAsksAPassOnTheSameNetworkToo()
    {
        // A resume asks for a pass even though the network is unchanged.
        events_->Resume();
        QTRY_COMPARE(passes_, 1);
    }

    void resumeWithoutNetworkWaitsForIt()
    {
        // A resume with no usable network is held until a change brings one back.
        events_->path = Path(std::string(), false);
        events_->Resume();
        QTest::qWait(150);
        QCOMPARE(passes_, 0);
        events_->path = Path("a eth0 192.0.2.7\nr4 eth0 192.0.2.1\n");
        events_->Change();
        QTRY_COMPARE(passes_, 1);
    }

    void passesAskedInARowAreAPassLengthApart()
    {
        // The first pass starts at tick 1000. It counts as over only at 1000 + 10000, so 9950
        // ticks later the second change waits, and the final 50 release it.
        events_->path = Path("first\n");
        events_->Change();
        QTRY_COMPARE(passes_, 1);
        TestNow() += 9950; // 50 ms before the first pass ends
        events_->path = Path("second\n");
        events_->Change();
        QTest::qWait(60); // settled, but the first pass is still running
        QCOMPARE(passes_, 1);
        TestNow() += 50;
        QTRY_COMPARE(passes_, 2);
    }

    void switchedOffItAsksNothing()
    {
        // Switched off, none of the inputs that otherwise give a pass, a move or an unreachable
        // signal has any effect.
        healing_->SetEnabled(false);
        events_->path = Path("elsewhere\n");
        events_->Change();
        events_->Resume();
        healing_->PassClosed(Outcome(kDeadInUse));
        // Ten failed connects through the server in use, well over the three that otherwise ask
        // for a pass.
        healing_->RelayHealthRead({ true, 10 });
        QTest::qWait(150);
        QCOMPARE(passes_, 0);
        QVERIFY(moves_.isEmpty());
        QVERIFY(unreachable_.isEmpty());
    }

    // --- healing ---

    void afterAPass_data()
    {
        // One column per input and one per expected result of a single PassClosed.
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("movedTo"); // empty: stays
        QTest::addColumn<bool>("unreachable");

        QTest::newRow("dead in use, the fastest other answers") << kDeadInUse << QString() << "10.0.0.3" << false;
        QTest::newRow("dead in use, the fastest of the chosen country (any case)")
            << kDeadInUse << QStringLiteral("us") << "10.0.0.2" << false;
        // The server in use still answers, so even 400 ms against 20 ms is no reason to move.
        QTest::newRow("in use answers: stays")
            << QStringList { "*10.0.0.1 US 400", "10.0.0.2 US 20" } << QString() << QString() << false;
        QTest::newRow("nobody else answers: unreachable")
            << QStringList { "*10.0.0.1 US -1", "10.0.0.2 US -1" } << QString() << QString() << true;
        // With a country chosen, answers from other countries don't count, so nobody is left to
        // move to.
        QTest::newRow("only other countries answer: unreachable")
            << kDeadInUse << QStringLiteral("Japan") << QString() << true;
        // No row is marked in use, so there is nothing to heal and nothing is said.
        QTest::newRow("not connected: nothing")
            << QStringList { "10.0.0.1 US -1", "10.0.0.2 US 20" } << QString() << QString() << false;
        QTest::newRow("equal round trips: the first in the list") << QStringList { "*10.0.0.1 US -1", "10.0.0.2 US 50",
            "10.0.0.3 US 50" } << QString() << "10.0.0.2" << false;
        QTest::newRow("a row without an address is passed over")
            << QStringList { "*10.0.0.1 US -1", "- US 5", "10.0.0.3 US 70" } << QString() << "10.0.0.3" << false;
        // The first row for the server in use decides: it answered, so the later miss is not acted
        // on.
        QTest::newRow("in use listed twice, its first row answered: stays") << QStringList { "*10.0.0.1 US 40",
            "*10.0.0.1 US -1", "10.0.0.3 US 10" } << QString() << QString() << false;
    }

    void afterAPass()
    {
        QFETCH(QStringList, servers);
        QFETCH(QString, country);
        QFETCH(QString, movedTo);
        QFETCH(bool, unreachable);
        // Created before the pass, so newMessages holds only the lines this pass writes.
        RuntimeLogWatcher log;
        // The checks that follow don't wait, so any move or unreachable signal must already have
        // been emitted inside PassClosed.
        healing_->PassClosed(Outcome(servers, country));
        QCOMPARE(moves_, movedTo.isEmpty() ? QStringList() : QStringList { movedTo });
        QCOMPARE(healing_->IsUnreachableShown(), unreachable);
        // Unreachable is signalled only once, and only as true, for a pass that finds nobody.
        QCOMPARE(unreachable_, unreachable ? QList<bool> { true } : QList<bool>());
        // A move or an unreachable server leaves one line in the log, naming
        // the server in use.
        const QStringList lines = log.newMessages();
        if (!movedTo.isEmpty()) {
            // A move writes exactly one line of the form "<in use ip>:<port> does not answer;
            // changing to <new ip>".
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(QStringLiteral("10.0.0.1:1080 does not answer; changing to ") + movedTo),
                qPrintable(lines.first()));
        } else {
            // An unreachable pass writes one line; a pass that stays writes none.
            QCOMPARE(lines.size(), unreachable ? 1 : 0);
        }
    }

    void unreachableClearsWhenTheServerAnswersAgain()
    {
        const QStringList alone { "*10.0.0.1 US -1", "10.0.0.2 US -1" };
        healing_->PassClosed(Outcome(alone));
        healing_->PassClosed(Outcome(alone)); // said once
        // The server in use answers again, so unreachable is signalled false once. There is no
        // move, because it answers.
        healing_->PassClosed(Outcome({ "*10.0.0.1 US 80", "10.0.0.2 US -1" }));
        QCOMPARE(unreachable_, (QList<bool> { true, false }));
        QVERIFY(moves_.isEmpty());
    }

    void neverWhileTheUsersConnectRuns()
    {
        {
            // Nested guards: the inner one ending doesn't release the outer one, and moves stay
            // held while any guard lives.
            const SelfHealing::UserConnect outer(healing_.get());
            {
                const SelfHealing::UserConnect inner(healing_.get());
            }
            healing_->PassClosed(Outcome(kDeadInUse));
            QVERIFY(moves_.isEmpty());
        }
        // Once both guards are gone, the same dead pass moves as usual.
        healing_->PassClosed(Outcome(kDeadInUse));
        QCOMPARE(moves_, QStringList { "10.0.0.3" });
    }

    void neverTwiceWithinAMinute()
    {
        healing_->PassClosed(Outcome(kDeadInUse));
        QCOMPARE(moves_.size(), 1);
        const QStringList nextDead { "10.0.0.1 US 20", "10.0.0.2 US 90", "*10.0.0.3 CA -1" };
        // The first move happened at tick 1000. 59999 ticks later is still inside the minute; one
        // more tick reaches 60000, and the move is allowed.
        TestNow() += 59999;
        healing_->PassClosed(Outcome(nextDead));
        QCOMPARE(moves_.size(), 1);
        TestNow() += 1;
        healing_->PassClosed(Outcome(nextDead));
        QCOMPARE(moves_, (QStringList { "10.0.0.3", "10.0.0.1" }));
    }

    void theMinuteHoldsAcrossTheClocksWrap()
    {
        // The gap is taken modulo 2^32: 0x100 - 0xFFFFFF00 wraps to 0x200, far under a minute, so
        // the clock appearing to run backwards doesn't free a second move.
        TestNow() = 0xFFFFFF00u;
        healing_->PassClosed(Outcome(kDeadInUse));
        TestNow() = 0x100u; // 512 ms later
        healing_->PassClosed(Outcome(kDeadInUse));
        QCOMPARE(moves_.size(), 1);
    }

    void failingConnectsThroughTheServerInUse_data()
    {
        // Whether the report is about the server in use, how many connects failed in a row, and
        // whether that should count as failing.
        QTest::addColumn<bool>("aboutCurrent");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("failing");
        // Three failures in a row are the threshold; two are not enough, and failures counted
        // against an earlier server never are.
        QTest::newRow("three in a row") << true << 3 << true;
        QTest::newRow("two in a row") << true << 2 << false;
        QTest::newRow("about an earlier server") << false << 9 << false;
    }

    void failingConnectsThroughTheServerInUse()
    {
        QFETCH(bool, aboutCurrent);
        QFETCH(int, failed);
        QFETCH(bool, failing);
        // The pass is asked at once, without the settle delay, since the count is checked straight
        // after.
        healing_->RelayHealthRead({ aboutCurrent, quint32(failed) });
        QCOMPARE(passes_, failing ? 1 : 0); // a fresh look at who answers
        // The server in use still answers its probes, yet relays nothing.
        healing_->PassClosed(Outcome({ "*10.0.0.1 US 20", "10.0.0.2 US 90" }));
        // While failing, the server in use is treated as dead despite its 20 ms answer, so the
        // move goes to the only other server that answers.
        QCOMPARE(moves_, failing ? QStringList { "10.0.0.2" } : QStringList());
    }

    void failingConnectsAskAPassAtMostOnceAMinute()
    {
        // Both reports at tick 1000 give one pass. The one 30000 ticks later is still inside the
        // minute; the one at 60000 asks again.
        healing_->RelayHealthRead({ true, 3 });
        healing_->RelayHealthRead({ true, 4 });
        TestNow() += 30000;
        healing_->RelayHealthRead({ true, 5 });
        QCOMPARE(passes_, 1);
        TestNow() += 30000;
        healing_->RelayHealthRead({ true, 6 });
        QCOMPARE(passes_, 2);
    }

    void aConnectThatWorksEndsTheFailing()
    {
        // A report of zero failures clears the failing mark, so the following pass sees a working
        // server in use and does nothing.
        healing_->RelayHealthRead({ true, 3 });
        healing_->RelayHealthRead({ true, 0 });
        healing_->PassClosed(Outcome({ "*10.0.0.1 US 20", "10.0.0.2 US 90" }));
        QVERIFY(moves_.isEmpty());
        QVERIFY(unreachable_.isEmpty());
    }

    // --- the pass as the list shows it ---

    void aRowCountsAsAnsweredOnlyAfterAnAnsweredProbe()
    {
        // Probe counters as a record holds them, along with the answered state the outcome should
        // show for them.
        struct Row {
            const char* name;
            qint32 replies, missed, rtt;
            quint32 sentTick;
            bool connected;
            bool answered;
        };
        // Only the first row, with replies, a round trip, nothing missed and no probe outstanding,
        // counts as answered. The others each lack one of these: a miss, no replies, or a probe
        // still out at tick 5000.
        const Row rows[] = {
            { "answered", 3, 0, 120, 0, true, true },
            { "missed", 3, 1, -1, 0, false, false },
            { "never probed", 0, 0, 0, 0, false, false },
            { "still outstanding", 2, 0, 80, 5000, false, false },
        };
        // Every record shares ip, port and protocol; the row's name goes into country so each
        // outcome entry can be matched to its row.
        QVector<ServerRecord> records;
        for (const Row& row : rows) {
            XmlEntry entry;
            entry.insert(QStringLiteral("ip"), QStringLiteral("10.1.1.1"));
            entry.insert(QStringLiteral("port"), QStringLiteral("3128"));
            entry.insert(QStringLiteral("protocol"), QStringLiteral("http"));
            entry.insert(QStringLiteral("country"), QString::fromLatin1(row.name));
            ServerRecord record(entry);
            record.replies = row.replies;
            record.missedReplies = row.missed;
            record.lastRttMs = row.rtt;
            record.probeSentTick = row.sentTick;
            record.isConnected = row.connected;
            records.append(record);
        }
        // Listed in reverse: the outcome follows the list's order.
        ServerListModel servers;
        servers.Reset(records);
        ServerSortModel list(&servers);
        // The names sorted descending are "still outstanding", "never probed", "missed",
        // "answered", which is exactly the reverse of rows.
        list.sort(ServerListModel::LocationColumn, Qt::DescendingOrder);
        // The outcome is read through the sort model, so its order is the view's order, not the
        // source's.
        const PassOutcome outcome = ReadPassOutcome(list, QStringLiteral("Canada"));
        QCOMPARE(outcome.country, QStringLiteral("Canada"));
        QCOMPARE(outcome.servers.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const ServerSighting& server = outcome.servers.at(i);
            // rows[3 - i] undoes the reversal.
            const Row& row = rows[3 - i];
            QCOMPARE(server.country, QString::fromLatin1(row.name));
            QVERIFY2(server.answered == row.answered, row.name);
            // A row that didn't answer reads -1, whatever lastRttMs held; "still outstanding" had
            // 80.
            QCOMPARE(server.rttMs, row.answered ? row.rtt : -1);
            QCOMPARE(server.current, row.connected);
            QCOMPARE(server.ip, QStringLiteral("10.1.1.1"));
            QCOMPARE(server.port, QStringLiteral("3128"));
            QCOMPARE(server.protocol, QStringLiteral("http"));
        }
    }

private:
    // Rebuilt in init and destroyed in cleanup, so no test sees another's controller or
    // connections.
    std::unique_ptr<FakeEvents> events_;
    std::unique_ptr<SelfHealing> healing_;
    // Filled by the lambdas connected in init and cleared there before each test.
    int passes_ = 0;
    QStringList moves_;
    QList<bool> unreachable_;
};

QTEST_MAIN(TestSelfHealing)
#include "test_selfhealing.moc"
