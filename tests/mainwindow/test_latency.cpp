// The latency test of the main window against real UDP responders on
// loopback addresses 127.0.0.2, 127.0.0.3, ...: the probe on the wire, the
// bars and figures that replies and misses leave, odd and hostile replies,
// duplicate servers, the pass timers and the silent module reinstall.
//
// The tick clock is the test's: a responder moves it to the probe's send
// time plus its delay just before it answers, so round trips are exact.
#include "modalboxanswerer.h"
#include "test_connection_fixture.h"
#include "tickclock.h"

#include <QNetworkDatagram>
#include <QProgressBar>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

using namespace fixture;

namespace {

quint32 g_now = 0;
quint32 g_passStart = 0;

class Responder : public QObject {
public:
    enum Mode {
        Answer, // one reply, after the delay
        Silent,
        Hold, // keeps the reply until Release()
        SevenBytes,
        NineBytes,
        WrongPort, // the reply comes from another port of the same address
        UnknownAddress, // the reply names an address nobody probed
        OtherServer, // the reply names another listed server
        OtherAddress, // the right reply, from the server's port on another host
    };

    Responder(const QString& address, quint16 port = 0)
    {
        bound_ = socket_.bind(QHostAddress(address), port) && other_.bind(QHostAddress(address), 0);
        connect(&socket_, &QUdpSocket::readyRead, this, &Responder::OnProbe);
    }

    bool bound() const { return bound_; }
    quint16 port() const { return socket_.localPort(); }
    QString portText() const { return QString::number(port()); }

    Mode mode = Answer;
    int delayMs = 30;
    quint32 connections = 7;
    QString otherServer; // for OtherServer
    QList<QByteArray> probes;
    int sent = 0;

    // Sends a held reply now, or another copy of the last one.
    void Release() { Send(socket_, held_); }

private:
    void OnProbe()
    {
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram probe = socket_.receiveDatagram();
            probes << probe.data();
            if (probe.data().size() != 32)
                continue;
            QByteArray reply(8, '\0');
            for (int i = 0; i < 4; ++i)
                reply[i] = char(probe.data().at(8 + i) ^ 0xAA);
            qToLittleEndian(connections, reply.data() + 4);
            // Sent from the socket's own address, as a server answers. (A
            // reply made with makeReply() names its source through the
            // packet information, and Linux then takes the source from
            // the route: 127.0.0.1.)
            held_ = QNetworkDatagram(reply, probe.senderAddress(), quint16(probe.senderPort()));
            Reply();
        }
    }

    void Reply()
    {
        if (mode == Silent || mode == Hold)
            return;
        g_now = g_passStart + quint32(delayMs);
        QNetworkDatagram reply = held_;
        switch (mode) {
        case SevenBytes:
            reply.setData(held_.data().left(7));
            break;
        case NineBytes:
            reply.setData(held_.data() + '\0');
            break;
        case WrongPort:
            Send(other_, reply);
            return;
        case OtherAddress:
            if (elsewhere_.state() != QAbstractSocket::BoundState)
                elsewhere_.bind(QHostAddress(QStringLiteral("127.0.0.99")), port());
            Send(elsewhere_, reply);
            return;
        case UnknownAddress:
            reply.setData(QByteArray::fromHex("7f000063") + held_.data().mid(4));
            break;
        case OtherServer: {
            const quint32 address = QHostAddress(otherServer).toIPv4Address();
            QByteArray data = held_.data();
            qToBigEndian(address, data.data());
            reply.setData(data);
            break;
        }
        default:
            break;
        }
        Send(socket_, reply);
    }

    void Send(QUdpSocket& from, const QNetworkDatagram& reply)
    {
        if (from.writeDatagram(reply) == reply.data().size())
            ++sent;
    }

    QUdpSocket socket_;
    QUdpSocket other_;
    QUdpSocket elsewhere_;
    QNetworkDatagram held_;
    bool bound_ = false;
};

QString Figures(int replies, int probes, int rtt, quint32 connections)
{
    return QStringLiteral("Current:%1ms, Success:%2/%3, TotalConnection:%4")
        .arg(rtt)
        .arg(replies)
        .arg(probes)
        .arg(connections);
}

} // namespace

class TestLatency : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tickclock::SetSource([] { return g_now; });
    }

    void cleanupTestCase() { tickclock::SetSource({}); }

    void init()
    {
        FreshSettings();
        QVERIFY(InstallModule());
        boxes_ = new ModalBoxAnswerer;
        window_ = new MainWindow;
        QVERIFY(window_->HasShareData());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup()
    {
        contract::StoreConnected(*window_->shareData, false);
        delete window_;
        delete boxes_;
    }

    void probeOnTheWireIsTheFixedDatagram()
    {
        Responder responder(QStringLiteral("127.0.0.2"), 47813);
        QVERIFY2(responder.bound(), "127.0.0.2:47813 is taken");
        responder.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", "47813") });
        Pass(4000);

        QTRY_COMPARE(responder.probes.size(), 1);
        // "brlv2", 0, 5, 0, 127.0.0.2, 16 zero bytes, 47813 little-endian, 0, 0; each byte XOR 0xAA.
        QCOMPARE(responder.probes.at(0).toHex(),
            QByteArray("c8d8c6dc98aaafaad5aaaaa8aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa6f10aaaa"));
        const ServerRecord& record = RecordAt(*window_, 0);
        QCOMPARE(record.probes, 1);
        QCOMPARE(record.probeSentTick, 4000u);
    }

    void barAndFiguresFollowTheRoundTrip_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("value");
        QTest::newRow("30 ms") << 5000u << 30 << 3000;
        QTest::newRow("0 ms") << 5000u << 0 << 3000;
        QTest::newRow("500 ms") << 5000u << 500 << 2500;
        QTest::newRow("900 ms") << 5000u << 900 << 2200;
        QTest::newRow("2 s") << 5000u << 2000 << 2200;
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
        responder.connections = 0xFFFFFFF0u;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        QTRY_VERIFY(rows_->BarOf(Row(*window_, 0)));
        Pass(start);

        const ServerRecord& record = RecordAt(*window_, 0);
        QTRY_COMPARE(record.replies, 1);
        QCOMPARE(record.lastRttMs, delay);
        QCOMPARE(record.probeSentTick, 0u);
        QCOMPARE(record.missedReplies, 0);
        QCOMPARE(record.totalConnections, 0xFFFFFFF0u);
        QCOMPARE(BarOf(record), (BarState { 0, 3000, value }));
        QProgressBar* bar = rows_->BarOf(Row(*window_, 0));
        QCOMPARE(bar->maximum(), 3000);
        QCOMPARE(bar->value(), value);
        QCOMPARE(Row(*window_, 0)->text(4), Figures(1, 1, delay, 0xFFFFFFF0u));
    }

    void missesDecayTheBarThenGiveUp()
    {
        Responder quiet(QStringLiteral("127.0.0.2"));
        Responder once(QStringLiteral("127.0.0.3"));
        QVERIFY(quiet.bound() && once.bound());
        quiet.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", quiet.portText()),
            Server("Canada", "Montreal", "127.0.0.3", once.portText()) });
        const ServerRecord& silent = RecordAt(*window_, 0);
        const ServerRecord& answered = RecordAt(*window_, 1);
        QCOMPARE(BarOf(silent), (BarState { 0, 100, 100 }));

        Pass(1000);
        QTRY_COMPARE(answered.replies, 1);
        window_->OnEndTestTimer();
        QCOMPARE(BarOf(silent), (BarState { 0, 100, 94 }));
        QCOMPARE(BarOf(answered), (BarState { 0, 3000, 3000 }));
        QCOMPARE(Row(*window_, 0)->text(4), Figures(0, 1, -1, 0));
        QCOMPARE(Row(*window_, 1)->text(4), Figures(1, 1, 30, 7));

        once.mode = Responder::Silent;
        const QList<int> silentValues { 89, 84, 79 };
        const QList<int> answeredValues { 2849, 2706, 2570, 2441 };
        for (int pass = 2; pass <= 6; ++pass) {
            Pass(1000u * quint32(pass));
            window_->OnEndTestTimer();
            QCOMPARE(silent.missedReplies, pass);
            QCOMPARE(answered.missedReplies, pass - 1);
            QCOMPARE(silent.lastRttMs, -1);
            QCOMPARE(BarOf(silent),
                pass <= 4 ? (BarState { 0, 100, silentValues.at(pass - 2) }) : (BarState { 0, 100, 69 }));
            QCOMPARE(BarOf(answered),
                pass <= 5 ? (BarState { 0, 3000, answeredValues.at(pass - 2) }) : (BarState { 0, 100, 69 }));
        }
        QCOMPARE(Row(*window_, 0)->text(4), Figures(0, 6, -1, 0));
        QCOMPARE(Row(*window_, 1)->text(4), Figures(1, 6, -1, 7));
        QProgressBar* bar = rows_->BarOf(Row(*window_, 1));
        QVERIFY(bar);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 69);
    }

    void oddRepliesChangeNothing_data()
    {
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
        odd.otherServer = QStringLiteral("127.0.0.3");
        other.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", odd.portText()),
            Server("Canada", "Montreal", "127.0.0.3", other.portText()) });
        Pass(2000);

        QTRY_COMPARE(odd.sent, datagrams);
        QTRY_VERIFY(!window_->probeSocket->hasPendingDatagrams());
        for (int i = 0; i < 2; ++i) {
            const ServerRecord& record = RecordAt(*window_, i);
            QCOMPARE(record.replies, 0);
            QCOMPARE(record.probeSentTick, 2000u);
            QCOMPARE(record.totalConnections, 0u);
            QCOMPARE(BarOf(record), (BarState { 0, 100, 100 }));
            QCOMPARE(Row(*window_, i)->text(4), QString());
        }
    }

    void duplicateReplyCountsOnce()
    {
        Responder responder(QStringLiteral("127.0.0.2"));
        QVERIFY(responder.bound());
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        Pass(2000);
        const ServerRecord& record = RecordAt(*window_, 0);
        QTRY_COMPARE(record.replies, 1);

        g_now += 870;
        responder.Release();
        QCOMPARE(responder.sent, 2);
        QTRY_VERIFY(!window_->probeSocket->hasPendingDatagrams());
        QCOMPARE(record.replies, 1);
        QCOMPARE(record.lastRttMs, 30);
        QCOMPARE(BarOf(record), (BarState { 0, 3000, 3000 }));
        QCOMPARE(Row(*window_, 0)->text(4), Figures(1, 1, 30, 7));
    }

    void replyAfterThePassClosedChangesNothing()
    {
        Responder responder(QStringLiteral("127.0.0.2"));
        QVERIFY(responder.bound());
        responder.mode = Responder::Hold;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        Pass(2000);
        QTRY_COMPARE(responder.probes.size(), 1);
        window_->OnEndTestTimer();

        responder.Release();
        QCOMPARE(responder.sent, 1);
        QTRY_VERIFY(!window_->probeSocket->hasPendingDatagrams());
        const ServerRecord& record = RecordAt(*window_, 0);
        QCOMPARE(record.replies, 0);
        QCOMPARE(record.missedReplies, 1);
        QCOMPARE(record.lastRttMs, -1);
        QCOMPARE(BarOf(record), (BarState { 0, 100, 94 }));
    }

    void duplicateServersCreditTheFirstRowInListOrder()
    {
        Responder responder(QStringLiteral("127.0.0.4"));
        QVERIFY(responder.bound());
        responder.mode = Responder::Hold;
        XmlEntry second = Server("Canada", "Toronto", "127.0.0.4", responder.portText());
        second.insert(QStringLiteral("tag"), QStringLiteral("a"));
        XmlEntry first = second;
        first.insert(QStringLiteral("tag"), QStringLiteral("b"));
        Fill({ first, second });
        const ServerRecord& b = RecordAt(*window_, 0);
        const ServerRecord& a = RecordAt(*window_, 1);

        Pass(3000);
        QTRY_COMPARE(responder.probes.size(), 2);
        responder.Release();
        QTRY_COMPARE(b.replies, 1);
        QCOMPARE(a.replies, 0);
        QVERIFY(a.probeSentTick != 0);
        // The next copy finds the first row answered: it goes to the second.
        responder.Release();
        QTRY_COMPARE(a.replies, 1);
        QCOMPARE(b.replies, 1);

        // After a sort the first row is the other one.
        window_->ui->proxyList->sortItems(0, Qt::AscendingOrder);
        QCOMPARE(RecordOf(Row(*window_, 0)), &a);
        Pass(4000);
        QTRY_COMPARE(responder.probes.size(), 4);
        responder.Release();
        QTRY_COMPARE(a.replies, 2);
        QCOMPARE(b.replies, 1);
    }

    void serverWithoutAddressIsCountedAndMissed()
    {
        XmlEntry hostOnly = Server("Canada", "Ottawa", QString(), "1080");
        hostOnly.insert(QStringLiteral("host"), QStringLiteral("proxy.example.org"));
        Fill({ hostOnly });
        Pass(1000);
        QCOMPARE(RecordAt(*window_, 0).probes, 1);
        window_->OnEndTestTimer();
        QCOMPARE(RecordAt(*window_, 0).missedReplies, 1);
        QCOMPARE(Row(*window_, 0)->text(4), Figures(0, 1, -1, 0));
    }

    void passTimersRunFirstAfter800MsThenEveryFourMinutes()
    {
        Fill({});
        window_->RestoreLastConnect();
        QVERIFY(window_->testTimer->isActive());
        QCOMPARE(window_->testTimer->interval(), 800);
        window_->OnTestProxyTimer();
        QVERIFY(window_->testTimer->isActive());
        QCOMPARE(window_->testTimer->interval(), 240000);
    }

    void passClosesItselfAfterTenSeconds()
    {
        Responder responder(QStringLiteral("127.0.0.2"));
        QVERIFY(responder.bound());
        responder.mode = Responder::Silent;
        Fill({ Server("Canada", "Toronto", "127.0.0.2", responder.portText()) });
        g_passStart = g_now = 1000;
        window_->on_testBtn_clicked();
        const ServerRecord& record = RecordAt(*window_, 0);
        QCOMPARE(record.probes, 1);
        QTest::qWait(100);
        QCOMPARE(record.missedReplies, 0);
        QTRY_COMPARE_WITH_TIMEOUT(record.missedReplies, 1, 15000);
        QCOMPARE(record.probeSentTick, 0u);
        QCOMPARE(Row(*window_, 0)->text(4), Figures(0, 1, -1, 0));
    }

    void missingModuleIsReinstalledSilentlyWhileConnected_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("disconnected") << false;
    }

    void missingModuleIsReinstalledSilentlyWhileConnected()
    {
        QFETCH(bool, connected);
        Fill({});
        QVERIFY(RemoveModule());
        contract::StoreConnected(*window_->shareData, connected);
        window_->OnTestProxyTimer();
        QCOMPARE(ModuleInstalled(), connected);
        QVERIFY(boxes_->requests().isEmpty());
    }

private:
    void Fill(const XmlEntryList& servers) { rows_ = FillServers(*window_, servers); }

    void Pass(quint32 start)
    {
        g_passStart = g_now = start;
        window_->OnTestProxyTimer();
    }

    ModalBoxAnswerer* boxes_ = nullptr;
    MainWindow* window_ = nullptr;
    ServerRows* rows_ = nullptr;
};

QTEST_MAIN(TestLatency)
#include "test_latency.moc"
