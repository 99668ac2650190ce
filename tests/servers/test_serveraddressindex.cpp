// Matching a probe reply to its row: the first row in the current list
// order with the reply's address and port and a probe outstanding.
#include "ipv4.h"
#include "serveraddressindex.h"
#include "serverlistxml.h"
#include "serverrecord.h"
#include "servertree.h"

#include <QComboBox>
#include <QTreeWidget>
#include <QtTest>

namespace {

quint32 Address(const char* text)
{
    quint32 address = 0;
    ParseIpv4(QString::fromLatin1(text), address);
    return address;
}

void Probe(QTreeWidgetItem* row, quint32 tick = 1000)
{
    RecordOf(row)->probeSentTick = tick;
}

} // namespace

class TestServerAddressIndex : public QObject {
    Q_OBJECT

private:
    QTreeWidget* tree_ = nullptr;
    QComboBox* box_ = nullptr;

    QTreeWidgetItem* Row(int i) const { return tree_->topLevelItem(i); }

    void Fill(const XmlEntryList& entries) { ServerTreeBuilder(tree_, box_).Rebuild(entries); }

    void ProbeAll()
    {
        for (int i = 0; i < tree_->topLevelItemCount(); ++i)
            Probe(Row(i));
    }

private slots:
    void init()
    {
        tree_ = new QTreeWidget;
        ConfigureServerTree(tree_, false);
        box_ = new QComboBox;
    }

    void cleanup()
    {
        delete tree_;
        delete box_;
    }

    void firstMatchingRowInListOrder()
    {
        Fill({ Server("A", "a", "1.1.1.1", "1080"), Server("B", "b", "2.2.2.2", "1080"),
            Server("C", "c", "1.1.1.1", "8080"), Server("D", "d", "1.1.1.1", "1080"),
            With(Server("E", "e", "", "1080"), "host", "e.example") });
        ServerAddressIndex index(tree_);
        ProbeAll();

        // Same address and port twice: the first row in the list gets it.
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), Row(0));
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 8080), Row(2));
        QCOMPARE(index.FindReplyRow(Address("2.2.2.2"), 1080), Row(1));
        // Wrong port, unknown address.
        QCOMPARE(index.FindReplyRow(Address("2.2.2.2"), 8080), nullptr);
        QCOMPARE(index.FindReplyRow(Address("9.9.9.9"), 1080), nullptr);
        // A row without an address is never matched, not even by 0 or
        // the all-ones address inet_addr gives for bad text.
        QCOMPARE(index.FindReplyRow(0, 1080), nullptr);
        QCOMPARE(index.FindReplyRow(0xffffffffu, 1080), nullptr);

        // Once answered, the first row no longer waits: the next reply goes
        // to the second; after that, to nobody.
        RecordOf(Row(0))->probeSentTick = 0;
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), Row(3));
        RecordOf(Row(3))->probeSentTick = 0;
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), nullptr);
    }

    void followsSortsAndReloads()
    {
        Fill({ Server("A", "a", "1.1.1.1"), Server("B", "b", "1.1.1.1"), Server("C", "c", "3.3.3.3") });
        ServerAddressIndex index(tree_);
        ProbeAll();
        QTreeWidgetItem* a = Row(0);
        QTreeWidgetItem* b = Row(1);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), a);

        tree_->sortItems(1, Qt::DescendingOrder);
        QCOMPARE(Row(0)->text(1), QStringLiteral("C,c,3.3.3.3"));
        QCOMPARE(Row(1), b);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), b);
        tree_->sortItems(1, Qt::AscendingOrder);
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), a);

        // Rows added, removed and replaced.
        delete a;
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), b);
        ServerTreeBuilder(tree_, box_).Append(Server("D", "d", "4.4.4.4"));
        Probe(Row(2));
        QCOMPARE(index.FindReplyRow(Address("4.4.4.4"), 1080), Row(2));
        tree_->insertTopLevelItem(0, new ServerItem(Server("E", "e", "1.1.1.1")));
        Probe(Row(0));
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), Row(0));

        Fill({ Server("F", "f", "5.5.5.5") });
        QCOMPARE(index.FindReplyRow(Address("1.1.1.1"), 1080), nullptr);
        Probe(Row(0));
        QCOMPARE(index.FindReplyRow(Address("5.5.5.5"), 1080), Row(0));
        tree_->clear();
        QCOMPARE(index.FindReplyRow(Address("5.5.5.5"), 1080), nullptr);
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
        tree_->sortItems(1, Qt::DescendingOrder);
        QCOMPARE(Row(0)->text(1), QStringLiteral("6,97,10.0.0.6"));
        ServerAddressIndex index(tree_);
        ProbeAll();

        auto walk = [this](quint32 address, quint16 port) -> QTreeWidgetItem* {
            for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
                const ServerRecord* record = RecordOf(Row(i));
                quint32 parsed = 0;
                if (ParseIpv4(record->attributes.value("ip"), parsed) && parsed == address && record->probeSentTick != 0
                    && record->port == port)
                    return Row(i);
            }
            return nullptr;
        };
        for (int reply = 0; reply < 700; ++reply) {
            const quint32 address = Address(QStringLiteral("10.0.0.%1").arg((reply * 7) % 14).toLatin1());
            const quint16 port = 1000 + (reply * 3) % 6;
            QTreeWidgetItem* expected = walk(address, port);
            QCOMPARE(index.FindReplyRow(address, port), expected);
            if (expected)
                RecordOf(expected)->probeSentTick = 0;
        }
    }
};

QTEST_MAIN(TestServerAddressIndex)
#include "test_serveraddressindex.moc"
