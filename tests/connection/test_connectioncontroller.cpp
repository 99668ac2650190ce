// The connection controller without a window: a list model, a block in
// memory and a choice the test sets. What the user chose decides which
// server "Change IP" takes and whether the change timer runs; a row that
// cannot be connected is refused with a message and nothing changes.
#include "connectioncontroller.h"
#include "globalconfig.h"
#include "hostlookup.h"
#include "modalboxanswerer.h"
#include "moduleregistration.h"
#include "savedconnection.h"
#include "serverlistmodel.h"
#include "serverrecord.h"
#include "serversortmodel.h"
#include "settingkeys.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

XmlEntry Server(const QString& country, const QString& ip, const QString& host = QString())
{
    XmlEntry entry { { "country", country }, { "city", "City" }, { "ip", ip }, { "port", "1080" },
        { "protocol", "socks5" } };
    if (!host.isEmpty())
        entry.insert(QStringLiteral("host"), host);
    return entry;
}

// In list order: two Canadian servers, a German one, a Canadian row with a
// host name only, a German one with its country in capitals.
QVector<ServerRecord> Servers()
{
    QVector<ServerRecord> records;
    for (const XmlEntry& entry :
        { Server("Canada", "127.0.0.2"), Server("Canada", "127.0.0.3"), Server("Germany", "127.0.0.4"),
            Server("Canada", QString(), "proxy.example.invalid"), Server("GERMANY", "127.0.0.6") })
        records << ServerRecord(entry);
    return records;
}

QString Host(const contract::ShareData& block)
{
    return QString::fromLatin1(block.proxyHost);
}

} // namespace

class TestConnectionController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        SetConfigDefaults();
    }

    void init()
    {
        QVERIFY(RegisterRedirectModule());
        SetSavedConnection({}, {});
        block_ = contract::ShareData {};
        choice_ = ConnectionController::Choice();
        boxes_ = std::make_unique<ModalBoxAnswerer>();
        servers_ = std::make_unique<ServerListModel>();
        servers_->Reset(Servers());
        order_ = std::make_unique<ServerSortModel>(servers_.get());
        lookup_ = std::make_unique<HostLookup>(servers_.get());
        controller_ = std::make_unique<ConnectionController>(&block_, servers_.get(), order_.get(), lookup_.get());
        controller_->SetChoiceSource([this] { return choice_; });
    }

    void cleanup()
    {
        controller_.reset();
        lookup_.reset();
        order_.reset();
        servers_.reset();
        boxes_.reset();
    }

    void changeIpTakesTheNextUnusedServerOfTheChosenCountry_data()
    {
        QTest::addColumn<QString>("country"); // empty: any country
        QTest::addColumn<QStringList>("taken"); // one change each; empty: none to take
        QTest::newRow("any country, in list order")
            << QString() << QStringList { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.6", "127.0.0.2" };
        QTest::newRow("a country, whatever its case")
            << "germany" << QStringList { "127.0.0.4", "127.0.0.6", "127.0.0.4" };
        QTest::newRow("rows without an address are passed over")
            << "Canada" << QStringList { "127.0.0.2", "127.0.0.3", "127.0.0.2" };
        QTest::newRow("a country nobody is in") << "Peru" << QStringList();
    }

    void changeIpTakesTheNextUnusedServerOfTheChosenCountry()
    {
        QFETCH(QString, country);
        QFETCH(QStringList, taken);
        choice_.anyCountry = country.isEmpty();
        choice_.country = country;
        QSignalSpy changes(controller_.get(), &ConnectionController::ipChanged);

        if (taken.isEmpty()) {
            QVERIFY(!controller_->ChangeIp());
            QVERIFY(!controller_->IsConnected());
            QCOMPARE(changes.count(), 0);
            return;
        }
        QStringList used;
        for (const QString& ip : qAsConst(taken)) {
            QVERIFY(controller_->ChangeIp());
            QVERIFY(controller_->IsConnected());
            QCOMPARE(Host(block_), ip);
            QCOMPARE(controller_->CurrentServer().value(QStringLiteral("ip")), ip);
            // A server taken again starts a new cycle: the list forgets the old one.
            if (used.contains(ip))
                used.clear();
            used << ip;
            QCOMPARE(controller_->UsedIps(), used);
        }
        QCOMPARE(changes.count(), taken.size());
        QVERIFY(boxes_->requests().isEmpty());
    }

    // The choice is asked for at each change, not kept from the first one.
    void aChoiceChangedMeanwhileCountsForTheNextChange()
    {
        choice_.anyCountry = false;
        choice_.country = QStringLiteral("Canada");
        QVERIFY(controller_->ChangeIp());
        QCOMPARE(Host(block_), QStringLiteral("127.0.0.2"));
        choice_.country = QStringLiteral("Germany");
        QVERIFY(controller_->ChangeIp());
        QCOMPARE(Host(block_), QStringLiteral("127.0.0.4"));
        QCOMPARE(controller_->UsedIps(), (QStringList { "127.0.0.2", "127.0.0.4" }));
    }

    // Disconnected, a change that finds nothing starts nothing, and the
    // servers used before are forgotten.
    void aFailedChangeWhileDisconnectedStartsNothing()
    {
        QVERIFY(controller_->ChangeIp());
        QVERIFY(!controller_->Connect(QString(), QString(), QString()));
        QCOMPARE(controller_->UsedIps(), QStringList { "127.0.0.2" });
        QSignalSpy set(controller_.get(), &ConnectionController::connectionSet);
        choice_.anyCountry = false;
        choice_.country = QStringLiteral("Peru");

        QVERIFY(!controller_->ChangeIp());

        QVERIFY(!controller_->IsConnected());
        QVERIFY(controller_->UsedIps().isEmpty());
        QCOMPARE(set.count(), 0);
        QCOMPARE(g_settings.Value(settingkeys::kIpConnected), QString());
        QVERIFY(boxes_->requests().isEmpty());
    }

    void restoreRunsTheChangeTimerAtTheChosenInterval_data()
    {
        QTest::addColumn<QString>("savedIp"); // the server connected when the last run ended
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<int>("intervalMs"); // 0: the timer stays off
        QTest::newRow("connected, every 10 minutes") << "127.0.0.4" << 10 << true << 600000;
        QTest::newRow("connected, every 12 hours") << "127.0.0.3" << 720 << true << 43200000;
        QTest::newRow("connected, never") << "127.0.0.4" << 0 << true << 0;
        QTest::newRow("the server has gone") << "127.0.0.77" << 10 << false << 0;
        QTest::newRow("nothing was connected") << "" << 10 << false << 0;
    }

    void restoreRunsTheChangeTimerAtTheChosenInterval()
    {
        QFETCH(QString, savedIp);
        QFETCH(int, minutes);
        QFETCH(bool, connects);
        QFETCH(int, intervalMs);
        SetSavedConnection({ savedIp, "1080", "socks5" }, { "127.0.0.3", "1080", "socks5" });
        choice_.changeMinutes = minutes;

        controller_->RestoreLast();
        controller_->ResumeChangeTimer();

        QCOMPARE(controller_->IsConnected(), connects);
        QCOMPARE(controller_->IsChangeTimerRunning(), intervalMs > 0);
        if (intervalMs > 0)
            QCOMPARE(controller_->ChangeIntervalMs(), intervalMs);
        // Without a connection the last server used is the one to come back to.
        QCOMPARE(
            controller_->CurrentServer().value(QStringLiteral("ip")), connects ? savedIp : QStringLiteral("127.0.0.3"));
        QCOMPARE(g_settings.Value(settingkeys::kIpConnected), connects ? savedIp : QString());

        // Stopping ends the connection and the changes with it.
        if (connects) {
            QVERIFY(controller_->Toggle());
            QVERIFY(!controller_->IsConnected());
            QVERIFY(!controller_->IsChangeTimerRunning());
        }
    }

    void rowsThatCannotBeConnectedAreRefused_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("message"); // empty: nothing happens at all
        QTest::newRow("name not looked up yet")
            << 3 << "Tarnwick is looking up the address of proxy.example.invalid, please try again in a moment.";
        QTest::newRow("row gone") << 5 << "";
        QTest::newRow("no row") << -1 << "";
    }

    void rowsThatCannotBeConnectedAreRefused()
    {
        QFETCH(int, row);
        QFETCH(QString, message);
        // Connected by a start, with changes every five minutes.
        choice_.changeMinutes = 5;
        QVERIFY(controller_->Toggle());
        QCOMPARE(Host(block_), QStringLiteral("127.0.0.2"));
        QVERIFY(controller_->IsChangeTimerRunning());
        QSignalSpy resets(controller_.get(), &ConnectionController::choiceReset);
        QSignalSpy sets(controller_.get(), &ConnectionController::connectionSet);

        controller_->ConnectRow(row);

        // The connection in use stays either way.
        QVERIFY(controller_->IsConnected());
        QCOMPARE(Host(block_), QStringLiteral("127.0.0.2"));
        QCOMPARE(sets.count(), 0);
        if (message.isEmpty()) {
            QVERIFY(boxes_->requests().isEmpty());
            QCOMPARE(resets.count(), 0);
            QVERIFY(controller_->IsChangeTimerRunning());
        } else {
            QCOMPARE(boxes_->requests().size(), 1);
            QCOMPARE(boxes_->requests().at(0).text, message);
            // The user chose: the automatic change is over.
            QCOMPARE(resets.count(), 1);
            QVERIFY(!controller_->IsChangeTimerRunning());
        }
    }

    // The row in use disconnects; any other row connects in its place.
    void aRowConnectsOrDisconnects()
    {
        QSignalSpy sets(controller_.get(), &ConnectionController::connectionSet);
        controller_->ConnectRow(2);
        QCOMPARE(Host(block_), QStringLiteral("127.0.0.4"));
        QVERIFY(controller_->IsConnected());
        controller_->ConnectRow(1);
        QCOMPARE(Host(block_), QStringLiteral("127.0.0.3"));
        controller_->ConnectRow(1);
        QVERIFY(!controller_->IsConnected());
        QCOMPARE(sets.count(), 3);
        QCOMPARE(sets.at(0).at(0).toBool(), true);
        QCOMPARE(sets.at(1).at(0).toBool(), true);
        QCOMPARE(sets.at(2).at(0).toBool(), false);
        QVERIFY(controller_->UsedIps().isEmpty()); // rows are no changes
    }

    // The status names the server with the list's texts as plain text (the
    // list comes from the network), and a disconnect says so.
    void theStatusShowsTheListsTextsAsText()
    {
        XmlEntry hostile = Server("<b>Canada</b>", "127.0.0.9");
        hostile.insert(QStringLiteral("city"), QStringLiteral("A&B <img src=x>"));
        servers_->Reset({ ServerRecord(hostile) });
        QSignalSpy status(controller_.get(), &ConnectionController::statusChanged);
        QSignalSpy saves(controller_.get(), &ConnectionController::settingsChanged);

        QVERIFY(controller_->Connect("127.0.0.9", "1080", "socks5"));
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("<strong>Disconnected.</strong>"));
        QCOMPARE(status.at(1).at(0).toString(),
            QStringLiteral(
                "<strong>Your IP: 127.0.0.9<br>&lt;b&gt;Canada&lt;/b&gt;, A&amp;B &lt;img src=x&gt;</strong>"));
        QVERIFY(saves.count() >= 1);
        QCOMPARE(g_settings.Value(settingkeys::kIpConnected), QStringLiteral("127.0.0.9"));
        QCOMPARE(g_settings.Value(settingkeys::kIpLast), QStringLiteral("127.0.0.9"));

        status.clear();
        QVERIFY(!controller_->Connect(QString(), QString(), QString()));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("<strong>Disconnected.</strong>"));
        QCOMPARE(g_settings.Value(settingkeys::kIpConnected), QString());
        QCOMPARE(g_settings.Value(settingkeys::kIpLast), QStringLiteral("127.0.0.9"));
    }

private:
    contract::ShareData block_ {};
    ConnectionController::Choice choice_;
    std::unique_ptr<ModalBoxAnswerer> boxes_;
    std::unique_ptr<ServerListModel> servers_;
    std::unique_ptr<ServerSortModel> order_;
    std::unique_ptr<HostLookup> lookup_;
    std::unique_ptr<ConnectionController> controller_;
};

QTEST_MAIN(TestConnectionController)
#include "test_connectioncontroller.moc"
