// Rows far down a list of 10,000 servers behave as the first ones: a click
// on the 9,000th row's button connects that server, and after a sort its
// bar follows its own probe reply.
#include "modalboxanswerer.h"
#include "test_connection_fixture.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

using namespace fixture;

namespace {

constexpr int kServers = 10000;
constexpr int kChosen = 8999; // the 9,000th row

} // namespace

class TestConnectionScale : public TickClockTest {
    Q_OBJECT

private slots:
    void farRowConnectsAndFollowsItsReplyAfterASort()
    {
        QVERIFY(FreshInstall());
        ModalBoxAnswerer boxes;
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QUdpSocket responder;
        QVERIFY(responder.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        // Every other server has its own address where nothing answers.
        XmlEntryList servers;
        for (int i = 0; i < kServers; ++i) {
            const QString ip = i == kChosen ? QStringLiteral("127.0.0.2")
                                            : QStringLiteral("127.1.%1.%2").arg(i / 200).arg(i % 200 + 1);
            const QString port = i == kChosen ? QString::number(responder.localPort()) : QStringLiteral("1080");
            servers << Server("Canada", QStringLiteral("City%1").arg(i, 5, 10, QLatin1Char('0')), ip, port);
        }
        FillServers(window, boxes, servers);
        QCOMPARE(RowCount(window), kServers);

        ClickRowButton(window, kChosen);
        QCOMPARE(Block().connected, quint8(1));
        QCOMPARE(QByteArray(Block().proxyHost), QByteArray("127.0.0.2"));
        QVERIFY(RecordAt(window, kChosen).isConnected);

        // Newest cities first: the chosen row moves, and the others with it.
        ServerTree(window)->sortByColumn(1, Qt::DescendingOrder);
        const int sorted = kServers - 1 - kChosen;
        QCOMPARE(RecordAt(window, sorted).ip, QStringLiteral("127.0.0.2"));
        QVERIFY(RecordAt(window, sorted).isConnected);

        TestNow() = 10000;
        Probes(window).RunPass();
        QTRY_VERIFY(responder.hasPendingDatagrams());
        const QNetworkDatagram probe = responder.receiveDatagram();
        QByteArray reply(8, '\0');
        for (int i = 0; i < 4; ++i)
            reply[i] = char(probe.data().at(8 + i) ^ 0xAA);
        TestNow() += 500;
        QCOMPARE(responder.writeDatagram(reply, probe.senderAddress(), quint16(probe.senderPort())), qint64(8));

        QTRY_COMPARE(RecordAt(window, sorted).replies, 1);
        QCOMPARE(BarAt(window, sorted), (BarState { 0, 3000, 2500 }));
        QCOMPARE(
            Cell(window, sorted, ServerListModel::ConnectColumn).data(ServerListModel::ConnectedRole), QVariant(true));
        // No other row was credited.
        int replies = 0;
        for (int i = 0; i < kServers; ++i)
            replies += RecordAt(window, i).replies;
        QCOMPARE(replies, 1);

        contract::StoreConnected(Block(), false);
    }
};

QTEST_MAIN(TestConnectionScale)
#include "test_connection_scale.moc"
