// Host names of the server list looked up in the background: every row that
// names a host takes the answer, each name is asked for once, and rows read
// again while a name is being asked for still take its answer.
#include "hostlookup.h"
#include "runtimelogwatcher.h"
#include "serverlistmodel.h"
#include "serverlistxml.h"

#include <QtTest>

namespace {

XmlEntry HostOnly(const QString& city, const QString& host)
{
    XmlEntry entry = With(Server("Canada", city, ""), "host", host);
    entry.remove("ip");
    return entry;
}

QStringList Lines(const QStringList& messages, const QString& start)
{
    QStringList lines;
    for (const QString& message : messages) {
        if (message.startsWith(start))
            lines << message;
    }
    return lines;
}

} // namespace

class TestHostLookup : public QObject {
    Q_OBJECT

private slots:
    void everyRowOfANameTakesItsAnswer()
    {
        ServerListModel servers;
        servers.Reset(Records({ HostOnly("Quebec", "localhost"), Server("Canada", "Toronto", "10.0.0.1"),
            HostOnly("Laval", "localhost"), HostOnly("Nowhere", "no-such-host.invalid") }));
        auto* lookup = new HostLookup(&servers);
        QSignalSpy finished(lookup, &HostLookup::finished);
        QSignalSpy addresses(&servers, &ServerListModel::addressChanged);
        RuntimeLogWatcher log;

        lookup->Start();
        lookup->Start(); // names being asked for are not asked again
        QVERIFY(lookup->HasPending());
        QTRY_VERIFY_WITH_TIMEOUT(!lookup->HasPending(), 10000);

        // One answer per name, not per row or per start.
        QCOMPARE(finished.count(), 2);
        QStringList hosts;
        for (const QList<QVariant>& answer : qAsConst(finished))
            hosts << answer.at(0).toString() + (answer.at(1).toBool() ? " found" : " lost");
        hosts.sort();
        QCOMPARE(hosts, QStringList({ "localhost found", "no-such-host.invalid lost" }));

        for (int row : { 0, 2 }) {
            QCOMPARE(servers.Record(row).ip, QStringLiteral("127.0.0.1"));
            QVERIFY(servers.Record(row).hasIpv4);
            QVERIFY(!servers.Record(row).hostNotFound);
        }
        QCOMPARE(addresses.count(), 2);
        QCOMPARE(servers.Record(1).ip, QStringLiteral("10.0.0.1"));
        QVERIFY(!servers.Record(1).hostNotFound);
        QVERIFY(servers.Record(3).hostNotFound);
        QVERIFY(servers.Record(3).ip.isEmpty());
        QVERIFY(!servers.Record(3).hasIpv4);
        QCOMPARE(Lines(log.newMessages(), "Server host name ").size(), 1);
        QCOMPARE(Lines(log.newMessages(), "Server host name no-such-host.invalid could not be looked up").size(), 1);

        // Found and lost names alike are settled: nothing is asked again.
        lookup->Start();
        QVERIFY(!lookup->HasPending());
    }

    void rowsReadAgainMeanwhileTakeTheAnswer()
    {
        ServerListModel servers;
        servers.Reset(Records({ HostOnly("Quebec", "localhost") }));
        auto* lookup = new HostLookup(&servers);
        QSignalSpy finished(lookup, &HostLookup::finished);
        lookup->Start();
        QVERIFY(lookup->HasPending());

        // The list is read again before the answer comes: the row it is for
        // now sits elsewhere.
        servers.Reset(Records({ Server("Canada", "Toronto", "10.0.0.1"), HostOnly("Laval", "localhost") }));
        lookup->Start();
        QTRY_VERIFY_WITH_TIMEOUT(!lookup->HasPending(), 10000);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(servers.Record(0).ip, QStringLiteral("10.0.0.1"));
        QCOMPARE(servers.Record(1).ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(servers.Record(1).city, QStringLiteral("Laval"));
    }
};

QTEST_MAIN(TestHostLookup)
#include "test_hostlookup.moc"
