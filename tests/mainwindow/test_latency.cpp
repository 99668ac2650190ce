// The latency test of the main window against real UDP responders on
// loopback addresses 127.0.0.2, 127.0.0.3, ...: the probe on the wire, the
// bars and figures that replies and misses leave, odd and hostile replies,
// duplicate servers, the pass timers and the silent module reinstall. The
// rows are read through the server tree's model.
//
// The tick clock is the test's: a responder moves it to the probe's send
// time plus its delay just before it answers, so round trips are exact.
#include "latencybar.h"
#include "latencyprober.h"
#include "modalboxanswerer.h"
#include "test_connection_fixture.h"

#include <QAbstractButton>
#include <QTimer>
#include <QtTest>

using namespace fixture;

namespace {

// Builds the figures text a row shows, in the order the window writes it. A row whose latest probe
// was missed shows an rtt of -1: Figures(0, 1, -1, 0) gives "Current:-1ms, Success:0/1,
// TotalConnection:0".
QString Figures(int replies, int probes, int rtt, quint32 connections)
{
    return QStringLiteral("Current:%1ms, Success:%2/%3, TotalConnection:%4")
        .arg(rtt)
        .arg(replies)
        .arg(probes)
        .arg(connections);
}

} // namespace

// Derives from TickClockTest, so the tick clock the window reads is TestNow(). Each test gets a
// fresh window from init() and loses it in cleanup().
class TestLatency : public TickClockTest {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(FreshInstall());
        // The answerer is made before the window, so it is already in place for any message box
        // the window raises while it is being built.
        boxes_ = new ModalBoxAnswerer;
        window_ = new MainWindow;
        // Every test reads or resets the shared block. A window that could not attach to it fails
        // here rather than in a later check.
        QVERIFY(window_->HasShareData());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup()
    {
        // The block is one per process and outlives the window, so a connected flag left by one
        // test would carry into the next.
        contract::StoreConnected(Block(), false);
        delete window_;
        delete boxes_;
    }

    void probeOnTheWireIsTheFixedDatagram()
    {
        // The port is fixed because the expected bytes below carry the port the probe goes to. A
        // port picked by the system would change them.
        Responder responder(QStringLiteral("127.0.0.2"), 47813);
        QVERIFY2(responder.bound(), "127.0.0.2:47813 is taken");
        // Silent keeps the probe pending, so the row is read with no reply in it.
        responder.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", "47813") });
        Pass(4000);

        QTRY_COMPARE(responder.probes.size(), 1);
        // "brlv2", 0, 5, 0, 127.0.0.2, 16 zero bytes, 47813 little-endian, 0, 0; each byte XOR 0xAA.
        QCOMPARE(responder.probes.at(0).toHex(),
            QByteArray("c8d8c6dc98aaafaad5aaaaa8aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa6f10aaaa"));
        const ServerRecord record = RecordAt(*window_, 0);
        QCOMPARE(record.probes, 1);
        // The pending probe keeps its send tick, which is the pass start that Pass() set.
        QCOMPARE(record.probeSentTick, 4000u);
        // Nothing shows before a reply or the pass's end.
        QCOMPARE(FiguresAt(*window_, 0), QString());
    }

    void barAndFiguresFollowTheRoundTrip_data()
    {
        // Each row gives the pass start, the responder's delay and the bar value expected for that
        // round trip. From 900 ms on, the value stays at 2200.
        QTest::addColumn<quint32>("start");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("value");
        QTest::newRow("30 ms") << 5000u << 30 << 3000;
        QTest::newRow("0 ms") << 5000u << 0 << 3000;
        QTest::newRow("500 ms") << 5000u << 500 << 2500;
        QTest::newRow("900 ms") << 5000u << 900 << 2200;
        QTest::newRow("2 s") << 5000u << 2000 << 2200;
        // 0xFFFFFFF0 plus 530 wraps the 32-bit clock to 514, so the round trip must still come out
        // as 530 ms across the overflow.
        QTest::newRow("across the wrap") << 0xFFFFFFF0u << 530 << 2470;
    }

    void barAndFiguresFollowTheRoundTrip()
    {
        QFETCH(quint32, start);
        QFETCH(int, delay);
        QFETCH(int, value);
        Responder responder(QStringLiteral("127.0.0.2"));
        QVERIFY(responder.bound());
        responder.delayMs = delay;
        // A count near the top of quint32 checks that the reply's four-byte connection total
        // reaches the record and the figures unchanged.
        responder.connections = 0xFFFFFFF0u;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        Pass(start);

        // QTRY lets the event loop deliver the reply. The record is then read once for all the
        // checks.
        QTRY_COMPARE(RecordAt(*window_, 0).replies, 1);
        const ServerRecord record = RecordAt(*window_, 0);
        QCOMPARE(record.lastRttMs, delay);
        // A credited reply sets the send tick back to 0.
        QCOMPARE(record.probeSentTick, 0u);
        QCOMPARE(record.missedReplies, 0);
        QCOMPARE(record.totalConnections, 0xFFFFFFF0u);
        QCOMPARE(BarAt(*window_, 0), (BarState { 0, 3000, value }));
        QCOMPARE(FiguresAt(*window_, 0), Figures(1, 1, delay, 0xFFFFFFF0u));
    }

    // The list learns of the rows replies changed, so that it repaints
    // them; the rows that got no reply are not among them.
    void repliedRowsAreShown()
    {
        Responder first(QStringLiteral("127.0.0.2"));
        Responder silent(QStringLiteral("127.0.0.3"));
        Responder last(QStringLiteral("127.0.0.4"));
        QVERIFY(first.bound() && silent.bound() && last.bound());
        silent.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", first.portText()),
            Server("Canada", "Montreal", "127.0.0.3", silent.portText()),
            Server("Canada", "Ottawa", "127.0.0.4", last.portText()) });
        // The model sits behind the tree, and its dataChanged ranges tell which rows the view will
        // repaint.
        QAbstractItemModel* servers = window_->findChild<ServerListModel*>();
        QVERIFY(servers);
        QSet<int> shown;
        // Every row inside a changed range counts as shown, so one range covering rows 0 to 2 also
        // passes.
        connect(servers, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    shown.insert(row);
            });
        Pass(2000);
        QTRY_COMPARE(RecordAt(*window_, 2).replies, 1);
        QTRY_VERIFY(shown.contains(0) && shown.contains(2));
        // Rows in between may be repainted with them; the silent one
        // shows no figures until the pass closes.
        QCOMPARE(FiguresAt(*window_, 1), QString());
    }

    void missesDecayTheBarThenGiveUp()
    {
        Responder quiet(QStringLiteral("127.0.0.2"));
        Responder once(QStringLiteral("127.0.0.3"));
        QVERIFY(quiet.bound() && once.bound());
        quiet.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", quiet.portText()),
            Server("Canada", "Montreal", "127.0.0.3", once.portText()) });
        // Before any probe, each row's bar is full on the 0 to 100 scale.
        QCOMPARE(BarAt(*window_, 0), (BarState { 0, 100, 100 }));

        Pass(1000);
        QTRY_COMPARE(RecordAt(*window_, 1).replies, 1);
        // Closing the pass turns the silent row's pending probe into a miss: its bar drops to 94
        // and its figures show -1 ms. The answered row moves to the 0 to 3000 scale at 3000 for
        // its 30 ms round trip.
        Prober(*window_).ClosePass();
        QCOMPARE(BarAt(*window_, 0), (BarState { 0, 100, 94 }));
        QCOMPARE(BarAt(*window_, 1), (BarState { 0, 3000, 3000 }));
        QCOMPARE(FiguresAt(*window_, 0), Figures(0, 1, -1, 0));
        QCOMPARE(FiguresAt(*window_, 1), Figures(1, 1, 30, 7));

        once.mode = Responder::Silent;
        // These are the bars after each further miss. Each miss takes roughly five per cent off,
        // as in 3000, 2849, 2706. From a row's fifth miss on, it sits at 69 on the 0 to 100 scale,
        // whatever scale it had before.
        const QList<int> silentValues { 89, 84, 79 };
        const QList<int> answeredValues { 2849, 2706, 2570, 2441 };
        for (int pass = 2; pass <= 6; ++pass) {
            Pass(1000u * quint32(pass));
            Prober(*window_).ClosePass();
            // The quiet row misses every pass. The other one answered the first pass, so it is
            // always one miss behind.
            QCOMPARE(RecordAt(*window_, 0).missedReplies, pass);
            QCOMPARE(RecordAt(*window_, 1).missedReplies, pass - 1);
            QCOMPARE(RecordAt(*window_, 0).lastRttMs, -1);
            QCOMPARE(BarAt(*window_, 0),
                pass <= 4 ? (BarState { 0, 100, silentValues.at(pass - 2) }) : (BarState { 0, 100, 69 }));
            QCOMPARE(BarAt(*window_, 1),
                pass <= 5 ? (BarState { 0, 3000, answeredValues.at(pass - 2) }) : (BarState { 0, 100, 69 }));
        }
        QCOMPARE(FiguresAt(*window_, 0), Figures(0, 6, -1, 0));
        // The earlier reply stays counted and its total of 7 connections stays, while the current
        // rtt shows -1 after a miss.
        QCOMPARE(FiguresAt(*window_, 1), Figures(1, 6, -1, 7));
    }

    void oddRepliesChangeNothing_data()
    {
        // In every mode the responder sends exactly one datagram, which the prober must read and
        // drop.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("datagrams");
        QTest::newRow("7 bytes") << int(Responder::SevenBytes) << 1;
        QTest::newRow("9 bytes") << int(Responder::NineBytes) << 1;
        QTest::newRow("wrong sender port") << int(Responder::WrongPort) << 1;
        QTest::newRow("unknown address") << int(Responder::UnknownAddress) << 1;
        QTest::newRow("another server's address") << int(Responder::OtherServer) << 1;
        QTest::newRow("sent from another address") << int(Responder::OtherAddress) << 1;
    }

    void oddRepliesChangeNothing()
    {
        QFETCH(int, mode);
        QFETCH(int, datagrams);
        Responder odd(QStringLiteral("127.0.0.2"));
        Responder other(QStringLiteral("127.0.0.3"));
        QVERIFY(odd.bound() && other.bound());
        odd.mode = Responder::Mode(mode);
        // Only OtherServer uses this. Its reply names the silent second server, which must not be
        // credited either.
        odd.otherServer = QStringLiteral("127.0.0.3");
        other.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", odd.portText()),
            Server("Canada", "Montreal", "127.0.0.3", other.portText()) });
        Pass(2000);

        // Waiting for the prober's read count, and not just the send, makes sure the odd datagram
        // was handled before the records are checked.
        QTRY_COMPARE(odd.sent, datagrams);
        QTRY_COMPARE(Prober(*window_).DatagramsRead(), qint64(datagrams));
        for (int i = 0; i < 2; ++i) {
            const ServerRecord record = RecordAt(*window_, i);
            QCOMPARE(record.replies, 0);
            // Both probes are still pending with their send tick, so a later good reply could
            // still be matched to them.
            QCOMPARE(record.probeSentTick, 2000u);
            QCOMPARE(record.totalConnections, 0u);
            QCOMPARE(BarAt(*window_, i), (BarState { 0, 100, 100 }));
            QCOMPARE(FiguresAt(*window_, i), QString());
        }
    }

    void duplicateReplyCountsOnce()
    {
        Responder responder(QStringLiteral("127.0.0.2"));
        QVERIFY(responder.bound());
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        Pass(2000);
        QTRY_COMPARE(RecordAt(*window_, 0).replies, 1);
        QTRY_COMPARE(Prober(*window_).DatagramsRead(), qint64(1));

        // Moving the clock on means that a second copy counted by mistake would show 900 ms
        // instead of 30 (2030 + 870 - 2000).
        TestNow() += 870;
        // Release() without a delay sends the already-sent reply again and leaves the clock alone.
        responder.Release();
        QCOMPARE(responder.sent, 2);
        QTRY_COMPARE(Prober(*window_).DatagramsRead(), qint64(2));
        const ServerRecord record = RecordAt(*window_, 0);
        QCOMPARE(record.replies, 1);
        QCOMPARE(record.lastRttMs, 30);
        QCOMPARE(BarAt(*window_, 0), (BarState { 0, 3000, 3000 }));
        QCOMPARE(FiguresAt(*window_, 0), Figures(1, 1, 30, 7));
    }

    void replyAfterThePassClosedChangesNothing()
    {
        Responder responder(QStringLiteral("127.0.0.2"));
        QVERIFY(responder.bound());
        // Hold keeps the reply until Release(), so it can arrive after ClosePass().
        responder.mode = Responder::Hold;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        Pass(2000);
        QTRY_COMPARE(responder.probes.size(), 1);
        Prober(*window_).ClosePass();

        responder.Release();
        QCOMPARE(responder.sent, 1);
        QTRY_COMPARE(Prober(*window_).DatagramsRead(), qint64(1));
        const ServerRecord record = RecordAt(*window_, 0);
        QCOMPARE(record.replies, 0);
        QCOMPARE(record.missedReplies, 1);
        QCOMPARE(record.lastRttMs, -1);
        // The late reply leaves the miss in place: the bar keeps its first-miss value of 94.
        QCOMPARE(BarAt(*window_, 0), (BarState { 0, 100, 94 }));
    }

    void duplicateServersCreditTheFirstRowInListOrder()
    {
        Responder responder(QStringLiteral("127.0.0.4"));
        QVERIFY(responder.bound());
        // Hold lets both probes reach the responder before any reply goes out. Each Release() then
        // sends one copy of the held reply.
        responder.mode = Responder::Hold;
        XmlEntry second = Server("Canada", "Toronto", "127.0.0.4", responder.portText());
        second.insert(QStringLiteral("tag"), QStringLiteral("a"));
        // The two entries share an address and port and differ only by tag. The one tagged "b" is
        // first in list order.
        XmlEntry first = second;
        first.insert(QStringLiteral("tag"), QStringLiteral("b"));
        Fill({ first, second });
        auto replies = [this](const char* tag) {
            for (int i = 0; i < RowCount(*window_); ++i) {
                if (RecordAt(*window_, i).tag == QLatin1String(tag))
                    return RecordAt(*window_, i).replies;
            }
            return -1;
        };

        Pass(3000);
        QTRY_COMPARE(responder.probes.size(), 2);
        responder.Release();
        QTRY_COMPARE(replies("b"), 1);
        QCOMPARE(replies("a"), 0);
        // Row 1, tagged "a", still has its probe pending after the first copy went to row 0.
        QVERIFY(RecordAt(*window_, 1).probeSentTick != 0);
        // The next copy finds the first row answered: it goes to the second.
        responder.Release();
        QTRY_COMPARE(replies("a"), 1);
        QCOMPARE(replies("b"), 1);

        // After a sort by the first column the first row is the other one.
        ServerTree(*window_)->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(RecordAt(*window_, 0).tag, QStringLiteral("a"));
        Pass(4000);
        // Each pass sends two probes, so there are four in all after the second pass.
        QTRY_COMPARE(responder.probes.size(), 4);
        responder.Release();
        QTRY_COMPARE(replies("a"), 2);
        QCOMPARE(replies("b"), 1);
    }

    void serverWithoutAddressIsCountedAndMissed()
    {
        // A .invalid name never resolves, so nothing can be sent. The probe is still counted, and
        // the close turns it into a miss.
        const XmlEntry hostOnly = HostOnlyServer("Canada", "Ottawa", "proxy.example.invalid", "1080");
        Fill({ hostOnly });
        Pass(1000);
        QCOMPARE(RecordAt(*window_, 0).probes, 1);
        Prober(*window_).ClosePass();
        QCOMPARE(RecordAt(*window_, 0).missedReplies, 1);
        QCOMPARE(FiguresAt(*window_, 0), Figures(0, 1, -1, 0));
    }

    // A row that gives only a host name is probed at the address the name
    // was found at, and its replies are matched to it like any row's, also
    // when replies from other servers came in before the name was found.
    void lookedUpHostIsProbed()
    {
        Responder other(QStringLiteral("127.0.0.2"));
        Responder local(QStringLiteral("127.0.0.1"));
        QVERIFY(other.bound());
        QVERIFY(local.bound());
        const XmlEntry hostOnly = HostOnlyServer("Canada", "Quebec", "localhost", local.portText());
        Fill({ Server("Canada", "Toronto", "127.0.0.2", other.portText()), hostOnly });
        Pass(1000);
        QTRY_COMPARE(RecordAt(*window_, 0).replies, 1);
        // The first pass can go out before the lookup ends. Once the row has an IPv4 address, the
        // second pass probes it there.
        QTRY_VERIFY(RecordAt(*window_, 1).hasIpv4);
        Prober(*window_).ClosePass();

        Pass(5000);
        QTRY_COMPARE(RecordAt(*window_, 1).replies, 1);
        // Row 0 answered both passes, so the lookup did not disturb how replies are matched.
        QCOMPARE(RecordAt(*window_, 0).replies, 2);
    }

    void passTimersRunFirstAfter800MsThenEveryFourMinutes()
    {
        // With an empty list a pass sends nothing, so only the scheduling is looked at.
        Fill({});
        window_->RestoreLastConnect();
        QVERIFY(Probes(*window_).IsScheduled());
        // No time has passed on the test clock since the window was made, so all 800 ms are left.
        QCOMPARE(Probes(*window_).IntervalMs(), 800);
        // The 800 ms count from the window's making: the time the list
        // took is not waited for again.
        TestNow() += 300;
        window_->RestoreLastConnect();
        QCOMPARE(Probes(*window_).IntervalMs(), 500);
        TestNow() += 2000;
        window_->RestoreLastConnect();
        QVERIFY(Probes(*window_).IsScheduled());
        // Once the 800 ms are past, the first pass is due at once.
        QCOMPARE(Probes(*window_).IntervalMs(), 0);
        Probes(*window_).RunPass();
        QVERIFY(Probes(*window_).IsScheduled());
        // After a pass, the next one is 240,000 ms away: four minutes.
        QCOMPARE(Probes(*window_).IntervalMs(), 240000);
    }

    void passClosesItselfAfterTenSeconds()
    {
        Responder responder(QStringLiteral("127.0.0.2"));
        QVERIFY(responder.bound());
        responder.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        // The clock is set before the click, so the probe's send tick is the pass start.
        TestPassStart() = TestNow() = 1000;
        Part<QAbstractButton>(*window_, "testBtn").click();
        QCOMPARE(RecordAt(*window_, 0).probes, 1);
        QTest::qWait(100);
        QCOMPARE(RecordAt(*window_, 0).missedReplies, 0);
        // TestNow() is not moved here, so the close has to come from a timer running in real time.
        // The 15 s wait leaves room over the ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(RecordAt(*window_, 0).missedReplies, 1, 15000);
        // The closed pass cleared the send tick and counted the miss.
        QCOMPARE(RecordAt(*window_, 0).probeSentTick, 0u);
        QCOMPARE(FiguresAt(*window_, 0), Figures(0, 1, -1, 0));
    }

    void missingModuleIsReinstalledSilentlyWhileConnected_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("registered"); // before the pass
        QTest::newRow("connected") << true << false;
        QTest::newRow("disconnected") << false << false;
        QTest::newRow("connected, already registered") << true << true;
    }

    void missingModuleIsReinstalledSilentlyWhileConnected()
    {
        QFETCH(bool, connected);
        QFETCH(bool, registered);
        Fill({});
        // Puts the module in the state this row asks for before the pass runs.
        QVERIFY(registered ? RegisterRedirectModule() : RemoveRedirectModule());
        QFile catalog(ProviderCatalogPath());
        // The catalog bytes before the pass, or empty when the file cannot be read. They show
        // later that a registered module was not written again.
        const QByteArray before = catalog.open(QIODevice::ReadOnly) ? catalog.readAll() : QByteArray();
        catalog.close();
        contract::StoreConnected(Block(), connected);
        Probes(*window_).RunPass();
        // The pass installs the module again only while connected. When disconnected, a removed
        // module stays removed.
        QCOMPARE(RedirectModuleInstalled(), connected || registered);
        // A registered module is left alone: the scripts did not run again.
        if (registered) {
            QVERIFY(catalog.open(QIODevice::ReadOnly));
            QCOMPARE(catalog.readAll(), before);
        }
        // No message box was raised in any case.
        QVERIFY(boxes_->requests().isEmpty());
    }

private:
    void Fill(const XmlEntryList& servers) { FillServers(*window_, *boxes_, servers); }

    // A pass whose probes all leave at `start`.
    void Pass(quint32 start)
    {
        // Both the responders' start and the clock are set, so every probe's send tick is exactly
        // `start` and every round trip exactly the responder's delay.
        TestPassStart() = TestNow() = start;
        Probes(*window_).RunPass();
    }

    // Owned here: made in init() and deleted in cleanup(), so each test has its own window and
    // answerer.
    ModalBoxAnswerer* boxes_ = nullptr;
    MainWindow* window_ = nullptr;
};

QTEST_MAIN(TestLatency)
#include "test_latency.moc"
