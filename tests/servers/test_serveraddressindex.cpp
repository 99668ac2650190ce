// Matching a probe reply to its row: the first row in the current list
// order with the reply's address and port and a probe outstanding.
#include "ipv4.h"
#include "serveraddressindex.h"
#include "serverlistxml.h"
#include "serverlistbuilder.h"
#include "serversortmodel.h"

#include <QtTest>

namespace {

quint32 Address(const char* text)
{
    quint32 address = 0;
    ParseIpv4(QString::fromLatin1(text), address);
    return address;
}

} // namespace

class TestServerAddressIndex : public QObject {
    Q_OBJECT

private:
    ServerListModel* servers_ = nullptr;
    ServerSortModel* list_ = nullptr;

    // The server row at list position `position`.
    int Row(int position) const { return list_->ServerRow(position); }

    void Fill(const XmlEntryList& entries) { servers_->Reset(Records(entries)); }

    void Probe(int row, quint32 tick = 1000) { servers_->Edit(row).probeSentTick = tick; }
    void Answer(int row) { servers_->Edit(row).probeSentTick = 0; }

    void ProbeAll()
    {
        for (int row = 0; row < servers_->Count(); ++row)
            Probe(row);
    }

private slots:
    void init()
    {
        servers_ = new ServerListModel;
        list_ = new ServerSortModel(servers_);
    }

    void cleanup()
    {
        delete list_;
        delete servers_;
    }

    void firstMatchingRowInListOrder()
    {
        Fill({ Server("A", "a", "1.1.1.1", "1080"), Server("B", "b", "2.2.2.2", "1080"),
            Server("C", "c", "1.1.1.1", "8080"), Server("D", "d", "1.1.1.1", "1080"),
            With(Server("E", "e", "", "1080"), "host", "e.example") });
        ServerAddressIndex index(list_);
        ProbeAll();

        // Same address and port twice: the first row in the list gets it.
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), 0);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 8080), 2);
        QCOMPARE(index.FindReplyRow(Address("2.2.2.2"), 1080), 1);
        // Wrong port, unknown address.
        QCOMPARE(index.FindReplyRow(Address("2.2.2.2"), 8080), -1);
        QCOMPARE(index.FindReplyRow(Address("9.9.9.9"), 1080), -1);
        // A row without an address is never matched, not even by 0 or
        // the all-ones address inet_addr gives for bad text.
        QCOMPARE(index.FindReplyRow(0, 1080), -1);
        QCOMPARE(index.FindReplyRow(0xffffffffu, 1080), -1);

        // Once answered, the first row no longer waits: the next reply goes
        // to the second; after that, to nobody.
        Answer(0);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), 3);
        Answer(3);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), -1);
    }

    void followsSortsAndReloads()
    {
        Fill({ Server("A", "a", "1.1.1.1"), Server("B", "b", "1.1.1.1"), Server("C", "c", "3.3.3.3") });
        ServerAddressIndex index(list_);
        ProbeAll();
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), 0);

        list_->sort(1, Qt::DescendingOrder);
        QCOMPARE(list_->index(0, 1).data().toString(), QStringLiteral("C,c,3.3.3.3"));
        QCOMPARE(Row(1), 1);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), 1);
        list_->sort(1, Qt::AscendingOrder);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), 0);

        // A reload: new rows, nothing outstanding, then probed again.
        Fill({ Server("D", "d", "4.4.4.4"), Server("E", "e", "1.1.1.1") });
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), -1);
        Probe(1);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), 1);
        QCOMPARE(index.FindReplyRow(Address("3.3.3.3"), 1080), -1);
        Fill({});
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), -1);
    }

    void agreesWithAListWalk()
    {
        // Many servers sharing a few addresses and ports, answered in a
        // scrambled order: the index picks what a walk of the list picks.
        XmlEntryList entries;
        for (int i = 0; i < 600; ++i)
            entries << Server(QString::number(i % 7), QString::number(i), QStringLiteral("10.0.0.%1").arg(i % 13),
                QString::number(1000 + i % 5));
        Fill(entries);
        list_->sort(1, Qt::DescendingOrder);
        QCOMPARE(list_->index(0, 1).data().toString(), QStringLiteral("6,97,10.0.0.6"));
        ServerAddressIndex index(list_);
        ProbeAll();

        auto walk = [this](quint32 address, quint16 port) {
            for (int position = 0; position < list_->rowCount(); ++position) {
                const ServerRecord& record = servers_->Record(Row(position));
                quint32 parsed = 0;
                if (ParseIpv4(record.ip, parsed) && parsed == address && record.probeSentTick != 0
                    && record.port == port)
                    return Row(position);
            }
            return -1;
        };
        for (int reply = 0; reply < 700; ++reply) {
            const quint32 address = Address(QStringLiteral("10.0.0.%1").arg((reply * 7) % 14).toLatin1());
            const quint16 port = 1000 + (reply * 3) % 6;
            const int expected = walk(address, port);
            QCOMPARE(index.FindReplyRow(address, port), expected);
            if (expected >= 0)
                Answer(expected);
        }
    }
};

QTEST_MAIN(TestServerAddressIndex)
#include "test_serveraddressindex.moc"
