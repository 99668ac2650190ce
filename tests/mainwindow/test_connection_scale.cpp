// Rows far down a list of 10,000 servers behave as the first ones: a click
// on the 9,000th row's button connects that server, and after a sort its
// bar follows its own probe reply.
#include "modalboxanswerer.h"
#include "test_connection_fixture.h"
#include "tickclock.h"

#include <QNetworkDatagram>
#include <QProgressBar>
#include <QPushButton>
#include <QUdpSocket>
#include <QtTest>

using namespace fixture;

namespace {

constexpr int kServers = 10000;
constexpr int kChosen = 8999; // the 9,000th row

quint32 g_now = 0;

} // namespace

class TestConnectionScale : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tickclock::SetSource([] { return g_now; });
    }
    void cleanupTestCase() { tickclock::SetSource({}); }

    void farRowConnectsAndFollowsItsReplyAfterASort()
    {
        FreshSettings();
        QVERIFY(InstallModule());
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
        ServerRows* rows = FillServers(window, servers);
        QTreeWidgetItem* chosen = Row(window, kChosen);
        ServerRecord& record = *RecordOf(chosen);

        window.ui->proxyList->scrollToItem(chosen);
        QTRY_VERIFY(rows->ButtonOf(chosen));
        rows->ButtonOf(chosen)->click();
        QCOMPARE(window.shareData->connected, quint8(1));
        QCOMPARE(QByteArray(window.shareData->proxyHost), QByteArray("127.0.0.2"));
        QVERIFY(record.isConnected);
        QCOMPARE(rows->ButtonOf(chosen)->styleSheet(), DisconnectButtonSheet());

        // Newest cities first: the chosen row moves, and the others with it.
        window.ui->proxyList->sortItems(1, Qt::DescendingOrder);
        QCOMPARE(window.ui->proxyList->indexOfTopLevelItem(chosen), kServers - 1 - kChosen);

        g_now = 10000;
        window.OnTestProxyTimer();
        QTRY_VERIFY(responder.hasPendingDatagrams());
        const QNetworkDatagram probe = responder.receiveDatagram();
        QByteArray reply(8, '\0');
        for (int i = 0; i < 4; ++i)
            reply[i] = char(probe.data().at(8 + i) ^ 0xAA);
        g_now += 500;
        QCOMPARE(responder.writeDatagram(reply, probe.senderAddress(), quint16(probe.senderPort())), qint64(8));

        QTRY_COMPARE(record.replies, 1);
        QCOMPARE(record.barValue, 2500);
        window.ui->proxyList->scrollToItem(chosen);
        QTRY_VERIFY(rows->BarOf(chosen));
        QCOMPARE(rows->BarOf(chosen)->maximum(), 3000);
        QCOMPARE(rows->BarOf(chosen)->value(), 2500);
        QCOMPARE(rows->ButtonOf(chosen)->styleSheet(), DisconnectButtonSheet());
        // No other row was credited.
        int replies = 0;
        for (int i = 0; i < kServers; ++i)
            replies += RecordAt(window, i).replies;
        QCOMPARE(replies, 1);

        contract::StoreConnected(*window.shareData, false);
    }
};

QTEST_MAIN(TestConnectionScale)
#include "test_connection_scale.moc"
