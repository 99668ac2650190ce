// Self-healing in the real main window: at the end of a probe pass in which
// the server in use did not answer, the window moves to the fastest
// answering server of the "Connect To" choice as a "Change Every" step
// would (the record in the block, the settings, "IP Changed"); with nobody
// else answering it says the server is not responding; switched off in the
// settings it stays. And a pass's end closes only the probes of its own pass.
//
// Each server has a probe responder on loopback that holds its reply until
// the test releases it with the round trip it wants (the tick clock is the
// test's), so that each server's round trip is exact.
#include "modalboxanswerer.h"
#include "settingkeys.h"
#include "runtimelogwatcher.h"
#include "selfhealing.h"
#include "statsreader.h"
#include "test_connection_fixture.h"
#include "trafficstatistics.h"
#include "traynotice.h"

#include <QComboBox>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <cstring>

using namespace fixture;

namespace {

const QString kDeadIp = QStringLiteral("127.0.0.2");

QString StatusText(MainWindow& window)
{
    QTextDocument document;
    document.setHtml(Part<QLabel>(window, "currentLabel").text());
    return document.toPlainText();
}

} // namespace

class TestSelfHealingWindow : public TickClockTest {
    Q_OBJECT

private slots:
    void init()
    {
        TestNow() = 100000;
        QVERIFY(FreshInstall());
        notices_.clear();
        traynotice::SetObserver([this](const traynotice::Notice& notice) { notices_ << notice.title; });
        boxes_.reset(new ModalBoxAnswerer);
    }

    void cleanup()
    {
        if (window_)
            contract::StoreConnected(Block(), false);
        window_.reset();
        boxes_.reset();
        traynotice::SetObserver({});
    }

    void aDeadServerIsLeftForTheFastestAnswering_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("movedTo");
        QTest::newRow("any country") << QString() << "127.0.0.4";
        QTest::newRow("the chosen country") << QStringLiteral("United States") << "127.0.0.3";
    }

    void aDeadServerIsLeftForTheFastestAnswering()
    {
        QFETCH(QString, country);
        QFETCH(QString, movedTo);
        OpenWindow();
        if (!country.isEmpty())
            Part<QComboBox>(*window_, "countryBox").setCurrentText(country);
        QVERIFY(Connection(*window_).Connect(kDeadIp, DeadPort(), "socks5"));

        RuntimeLogWatcher log;
        Pass();
        Answer(1, 90);
        Answer(2, 30);
        Prober(*window_).ClosePass();

        QCOMPARE(QString::fromLatin1(Block().proxyHost), movedTo);
        QVERIFY(contract::LoadConnected(Block()));
        QCOMPARE(g_settings.Value(settingkeys::kIpConnected), movedTo);
        QCOMPARE(Connection(*window_).UsedIps(), QStringList { movedTo });
        QCOMPARE(notices_, QStringList { QStringLiteral("IP Changed") });
        QVERIFY2(StatusText(*window_).contains(movedTo), qPrintable(StatusText(*window_)));
        QCOMPARE(ConnectedFlags(*window_), (QList<bool> { false, movedTo.endsWith('3'), movedTo.endsWith('4') }));
        const QString logged = log.newMessages().join(QLatin1Char('\n'));
        const QString to = movedTo + QLatin1Char(':') + responders_[movedTo.endsWith('3') ? 1 : 2]->portText();
        QVERIFY2(logged.contains(QStringLiteral("127.0.0.2:%1 does not answer; changing to ").arg(DeadPort()) + to),
            qPrintable(logged));
    }

    void withNobodyElseAnsweringItSaysSoAndStays()
    {
        OpenWindow();
        QVERIFY(Connection(*window_).Connect(kDeadIp, DeadPort(), "socks5"));
        const QString connectedText = Part<QLabel>(*window_, "currentLabel").text();

        Pass();
        Prober(*window_).ClosePass();
        QCOMPARE(QString::fromLatin1(Block().proxyHost), kDeadIp);
        QVERIFY(notices_.isEmpty());
        QCOMPARE(StatusText(*window_), QStringLiteral("Your IP: 127.0.0.2\nServer not responding"));
        QVERIFY2(window_->TrayToolTip().contains(QStringLiteral("Server not responding")),
            qPrintable(window_->TrayToolTip()));

        // It answers again: the usual status comes back.
        Pass();
        Answer(0, 50);
        Prober(*window_).ClosePass();
        QCOMPARE(Part<QLabel>(*window_, "currentLabel").text(), connectedText);
        QVERIFY(!window_->TrayToolTip().contains(QStringLiteral("not responding")));
    }

    // The service says connects through the server in use keep failing,
    // though it answers its probes: a pass runs at once, and at its end the
    // window moves on.
    void failingConnectsMoveOnAfterAFreshPass()
    {
        OpenWindow();
        QVERIFY(Connection(*window_).Connect(kDeadIp, DeadPort(), "socks5"));
        contract::StatBlock* block = GetStatBlock();
        QVERIFY(block);
        contract::ProxyHealth failing {};
        std::strcpy(failing.proxyHost, "127.0.0.2");
        failing.proxyPort = DeadPort().toUShort();
        failing.failedConnects = failing.failedInARow = 3;
        contract::StoreProxyHealth(*contract::ProxyHealthOf(block, contract::kStatBlockFullSize), failing);

        TestPassStart() = TestNow();
        QTimer ticks; // the statistics timer, faster
        connect(&ticks, &QTimer::timeout, window_->findChild<TrafficStatistics*>(), &TrafficStatistics::Tick);
        ticks.start(20);
        QTRY_COMPARE(RecordAt(*window_, 0).probes, 1); // the pass asked for
        Answer(0, 10);
        Answer(1, 90);
        Answer(2, 30);
        Prober(*window_).ClosePass();
        QCOMPARE(QString::fromLatin1(Block().proxyHost), QStringLiteral("127.0.0.4"));
        QCOMPARE(notices_, QStringList { QStringLiteral("IP Changed") });
        ticks.stop();
    }

    void switchedOffInTheSettingsItStays()
    {
        g_settings.Set(settingkeys::kSelfHealing, QStringLiteral("0"));
        OpenWindow();
        QVERIFY(!Part<SelfHealing>(*window_).IsEnabled());
        QVERIFY(Connection(*window_).Connect(kDeadIp, DeadPort(), "socks5"));

        Pass();
        Answer(1, 90);
        Answer(2, 30);
        Prober(*window_).ClosePass();
        QCOMPARE(QString::fromLatin1(Block().proxyHost), kDeadIp);
        QVERIFY(notices_.isEmpty());
        QVERIFY(!StatusText(*window_).contains(QStringLiteral("not responding")));
    }

    void onByDefault()
    {
        OpenWindow();
        QVERIFY(Part<SelfHealing>(*window_).IsEnabled());
    }

    // Two passes ten seconds long, the second a second after the first: the
    // first one's end leaves the second one's probes alone.
    void aPassEndClosesOnlyItsOwnProbes()
    {
        OpenWindow();
        int closed = 0;
        connect(window_.get(), &MainWindow::probePassClosed, this, [&] { ++closed; });
        Probes(*window_).RunPass();
        QTest::qWait(1000);
        Probes(*window_).RunPass();
        QTest::qWait(9500); // the first pass's end has come and gone
        QCOMPARE(closed, 0);
        QVERIFY(RecordAt(*window_, 0).probeSentTick != 0);
        QCOMPARE(RecordAt(*window_, 0).missedReplies, 0);
        QTRY_COMPARE_WITH_TIMEOUT(closed, 1, 5000);
        const ServerRecord record = RecordAt(*window_, 0);
        QCOMPARE(record.missedReplies, 1);
        QCOMPARE(record.probes, 2);
        QCOMPARE(record.probeSentTick, 0u);
    }

private:
    // The dead server and two that answer when told, then the window with
    // the three of them.
    void OpenWindow()
    {
        responders_.clear();
        for (const char* address : { "127.0.0.2", "127.0.0.3", "127.0.0.4" }) {
            responders_.emplace_back(new Responder(QString::fromLatin1(address)));
            QVERIFY(responders_.back()->bound());
            responders_.back()->mode = Responder::Hold;
        }
        responders_[0]->mode = Responder::Silent;
        window_.reset(new MainWindow);
        QVERIFY(window_->HasShareData());
        FillServers(*window_, *boxes_,
            { Server("United States", "New York", kDeadIp, DeadPort()),
                Server("United States", "Los Angeles", "127.0.0.3", responders_[1]->portText(), "http"),
                Server("Canada", "Toronto", "127.0.0.4", responders_[2]->portText()) });
    }

    QString DeadPort() const { return responders_[0]->portText(); }

    void Pass()
    {
        TestPassStart() = TestNow();
        Probes(*window_).RunPass();
    }

    // The server of `row` answers the pass's probe after `rttMs`.
    void Answer(int row, int rttMs)
    {
        Responder& responder = *responders_[row];
        QTRY_VERIFY(!responder.probes.isEmpty());
        const int before = RecordAt(*window_, row).replies;
        responder.Release(rttMs);
        QTRY_COMPARE(RecordAt(*window_, row).replies, before + 1);
        QCOMPARE(RecordAt(*window_, row).lastRttMs, rttMs);
    }

    std::vector<std::unique_ptr<Responder>> responders_;

    std::unique_ptr<ModalBoxAnswerer> boxes_;
    std::unique_ptr<MainWindow> window_;
    QStringList notices_;
};

QTEST_MAIN(TestSelfHealingWindow)
#include "test_selfhealing_window.moc"
