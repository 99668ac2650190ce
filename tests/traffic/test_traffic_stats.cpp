// Reading the statistics block and keeping the program rows in step, without
// a window: the texts, unsigned arithmetic, duplicate and hostile entries.
#include "statblockprograms.h"
#include "statsreader.h"

#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

using contract::TrafficCounters;

// Eight consecutive values in field order, so udpBytesA equals the seed and an entry can be
// recognised by its first counter; Counters(10) gives 10 to 17.
TrafficCounters Counters(quint32 seed)
{
    return { seed, seed + 1, seed + 2, seed + 3, seed + 4, seed + 5, seed + 6, seed + 7 };
}

// Column 0 of every top-level row, top to bottom, which is where each row's program name sits.
QStringList RowNames(QTreeWidget& list)
{
    QStringList names;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        names << list.topLevelItem(i)->text(0);
    return names;
}

// Writes the first counter into column 1, so a test sees which entry filled a row.
void FillSeed(QTreeWidgetItem* row, const TrafficCounters& counters)
{
    row->setText(1, QString::number(counters.udpBytesA));
}

} // namespace

// Lets QTest data columns and QFETCH carry the counters struct by value.
Q_DECLARE_METATYPE(TrafficCounters)

class TestTrafficStats : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, so every test starts from a new block rather than the
    // entries and count another test left behind.
    void init() { block_ = std::make_unique<contract::StatBlock>(); }

    // The texts come in the order sent, received, total rate, detail. In "mixed", sent is
    // udpBytesB + tcpBytesB = 2048 + 1024 = 3 KB, received is 1024 + 3072 = 4 KB, and the rate is
    // 512 + 1024 = 1.5 KB/s. The detail gives each protocol's own rate and connects, and the UDP
    // bytes alone.
    void rowTexts_data()
    {
        QTest::addColumn<TrafficCounters>("counters");
        QTest::addColumn<QStringList>("texts");
        // udpBytesA, udpBytesB, udpRate, udpConnects, tcpBytesA, tcpBytesB, tcpRate, tcpConnects.
        // A is what the program received, B what it sent: the Detail
        // column's UDP Send/Recv agree with the Data Send/Recv columns.
        QTest::newRow("mixed") << TrafficCounters { 1024, 2048, 512, 3, 3072, 1024, 1024, 7 }
                               << QStringList { "3 KB", "4 KB", "1.5 KB/s",
                                      "TCP: 1 KB/s Connects: 7, UDP: 0.5 KB/s Connects: 3 [Send:2 KB,Recv:1 KB]" };
        // All eight counters are value-initialised to zero, and zero still prints with its unit.
        // In "wrapping", sent is 1 + 0xFFFFFFFF and the total rate is 0xF0000000 + 0x10000000;
        // both are 2^32 and wrap to 0. The separate rates still read 256 MB/s and 3.75 GB/s, and a
        // single UDP byte sent shows as 0 KB.
        QTest::newRow("idle") << TrafficCounters {}
                              << QStringList { "0 KB", "0 KB", "0 KB/s",
                                     "TCP: 0 KB/s Connects: 0, UDP: 0 KB/s Connects: 0 [Send:0 KB,Recv:0 KB]" };
        // Sums are unsigned 32-bit: they wrap.
        QTest::newRow("wrapping")
            << TrafficCounters { 0, 1, 0xF0000000, 4294967295u, 0, 0xFFFFFFFF, 0x10000000, 0 }
            << QStringList { "0 KB", "0 KB", "0 KB/s",
                   "TCP: 256 MB/s Connects: 0, UDP: 3.75 GB/s Connects: 4294967295 [Send:0 KB,Recv:0 KB]" };
        // The rates are bytes per second as published: 2 MB/s reads 2 MB/s.
        QTest::newRow("2 MB/s") << TrafficCounters { 0, 0, 0, 0, 0, 0, 2 * 1024 * 1024, 1 }
                                << QStringList { "0 KB", "0 KB", "2 MB/s",
                                       "TCP: 2 MB/s Connects: 1, UDP: 0 KB/s Connects: 0 [Send:0 KB,Recv:0 KB]" };
    }

    // ProgramRowTexts yields the whole row at once, so one compare covers all four columns and
    // their order.
    void rowTexts()
    {
        QFETCH(TrafficCounters, counters);
        QFETCH(QStringList, texts);
        QCOMPARE(ProgramRowTexts(counters), texts);
    }

    // RateText adds tcpRate and udpRate. 1000 + 24 = 1024 reads 1 KB/s, 1 MiB + 512 KiB reads 1.5
    // MB/s, and 0xF0000000 + 0x10000000 = 2^32 wraps to 0 KB/s.
    void totalRate_data()
    {
        QTest::addColumn<quint32>("tcpRate");
        QTest::addColumn<quint32>("udpRate");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0u << 0u << "0 KB/s";
        QTest::newRow("1 KB") << 1000u << 24u << "1 KB/s";
        QTest::newRow("1.5 MB") << 1024u * 1024 << 512u * 1024 << "1.5 MB/s";
        QTest::newRow("wraps") << 0xF0000000u << 0x10000000u << "0 KB/s";
    }

    void totalRate()
    {
        QFETCH(quint32, tcpRate);
        QFETCH(quint32, udpRate);
        QFETCH(QString, text);
        // Only the two rates are set and the other six counters stay zero, so the text can come
        // from nothing but their sum.
        TrafficCounters totals {};
        totals.tcpRate = tcpRate;
        totals.udpRate = udpRate;
        QCOMPARE(RateText(totals), text);
    }

    // Slots 0 and 2 share a name. The result keeps one key per name, and slot 2's counters (seed
    // 30) replace slot 0's (seed 10). Keys come back in name order, not slot order.
    void laterEntryOfTheSameNameWins()
    {
        SetProgram(*block_, 0, "firefox", Counters(10));
        SetProgram(*block_, 1, "curl", Counters(20));
        SetProgram(*block_, 2, "firefox", Counters(30));
        block_->programCount = 3;
        const ProgramStats programs = ReadProgramStats(*block_);
        QCOMPARE(programs.keys(), (QStringList { "curl", "firefox" }));
        QCOMPARE(programs.value("firefox").udpBytesA, 30u);
    }

    // The table holds 512 entries, and a larger programCount is clamped to it, up to the largest
    // quint32; 0 reads nothing.
    void countBeyondTheTableReadsTheWholeTableOnly_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<int>("read");
        QTest::newRow("0") << 0u << 0;
        QTest::newRow("512") << 512u << 512;
        QTest::newRow("513") << 513u << 512;
        QTest::newRow("0xFFFFFFFF") << 0xFFFFFFFFu << 512;
    }

    void countBeyondTheTableReadsTheWholeTableOnly()
    {
        QFETCH(quint32, count);
        QFETCH(int, read);
        // Names p0 to p511 are all distinct, so the result's size equals the number of entries
        // actually read.
        for (int i = 0; i < 512; ++i)
            SetProgram(*block_, i, QByteArray("p") + QByteArray::number(i), Counters(i));
        block_->programCount = count;
        QCOMPARE(ReadProgramStats(*block_).size(), read);
    }

    // The first name is 32 bytes with no zero byte, and its key must be exactly those 32
    // characters.
    void nameWithoutTerminatorStopsAtItsField()
    {
        // The counters right behind the name are letters too: reading on
        // would make the name longer.
        SetProgram(*block_, 0, QByteArray(32, 'A'), TrafficCounters { 0x41414141, 0x41414141, 0, 0, 0, 0, 0, 0 });
        // The second key must be "short": a name ends at its first zero byte.
        SetProgram(*block_, 1, "short\0hidden", Counters(1));
        block_->programCount = 2;
        const ProgramStats programs = ReadProgramStats(*block_);
        QCOMPARE(programs.keys(), (QStringList { QString(32, 'A'), "short" }));
    }

    // The name is seven bytes, three of them above 0x7F. The test only asks that the entry is kept
    // and its key has seven characters.
    void nonAsciiBytesComeThroughAsSomeText()
    {
        SetProgram(*block_, 0, "\xff\xfe\x80name", Counters(1));
        block_->programCount = 1;
        const ProgramStats programs = ReadProgramStats(*block_);
        QCOMPARE(programs.size(), 1);
        QCOMPARE(programs.firstKey().size(), 7);
    }

    // The first sync on an empty list appends rows in name order. FillSeed writes udpBytesA into
    // column 1, so "12" and "11" later prove the kept rows were refilled from the second snapshot.
    // Comparing item pointers and the selection proves those rows were not recreated.
    void rowsUpdatedInPlaceRemovedAndAppended()
    {
        QTreeWidget list;
        ProgramStats first;
        first.insert("ssh", Counters(1));
        first.insert("curl", Counters(2));
        first.insert("apt", Counters(3));
        SyncProgramRows(&list, first, FillSeed);
        QCOMPARE(RowNames(list), (QStringList { "apt", "curl", "ssh" }));
        QTreeWidgetItem* curl = list.topLevelItem(1);
        QTreeWidgetItem* ssh = list.topLevelItem(2);
        list.setCurrentItem(curl);
        QVERIFY(curl->isSelected());

        ProgramStats second;
        second.insert("ssh", Counters(11));
        second.insert("curl", Counters(12));
        second.insert("wget", Counters(13));
        second.insert("bash", Counters(14));
        SyncProgramRows(&list, second, FillSeed);

        // Kept rows stay where they were, as the same items; new ones follow in name order.
        QCOMPARE(RowNames(list), (QStringList { "curl", "ssh", "bash", "wget" }));
        QCOMPARE(list.topLevelItem(0), curl);
        QCOMPARE(list.topLevelItem(1), ssh);
        QVERIFY(curl->isSelected());
        QCOMPARE(list.selectedItems(), QList<QTreeWidgetItem*> { curl });
        QCOMPARE(curl->text(1), QStringLiteral("12"));
        QCOMPARE(ssh->text(1), QStringLiteral("11"));
        QCOMPARE(list.topLevelItem(2)->text(1), QStringLiteral("14"));

        // An empty snapshot removes every row.
        SyncProgramRows(&list, ProgramStats(), FillSeed);
        QCOMPARE(list.topLevelItemCount(), 0);
    }

    // b, c and d are gone and adjacent. Removing one moves the next into its place, and all three
    // must still go.
    void consecutiveRowsOfGoneProgramsAllGo()
    {
        QTreeWidget list;
        for (const char* name : { "a", "b", "c", "d", "e" })
            list.addTopLevelItem(new QTreeWidgetItem(QStringList { QString::fromLatin1(name) }));
        ProgramStats programs;
        programs.insert("e", Counters(5));
        programs.insert("a", Counters(1));
        SyncProgramRows(&list, programs, FillSeed);
        QCOMPARE(RowNames(list), (QStringList { "a", "e" }));
    }

    // Rows that agree with the programs up to some point and differ after
    // it: the agreeing ones are kept, the rest sorted out as ever.
    void rowsDifferingAfterAgreeingOnes_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one gone in the middle")
            << QStringList { "a", "b", "c", "d" } << QStringList { "a", "c", "d", "e" }
            << QStringList { "a", "c", "d", "e" };
        QTest::newRow("the last gone") << QStringList { "a", "b", "c" } << QStringList { "a", "b" }
                                       << QStringList { "a", "b" };
        QTest::newRow("one new at the end")
            << QStringList { "a", "b" } << QStringList { "a", "b", "c" } << QStringList { "a", "b", "c" };
        QTest::newRow("a row twice") << QStringList { "a", "b", "a" } << QStringList { "a", "b" }
                                     << QStringList { "a", "b" };
    }

    // Seed i + 1 marks program i, so column 1 shows which entry filled each row. "a row twice"
    // expects the duplicate row to be removed, leaving one "a".
    void rowsDifferingAfterAgreeingOnes()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, programs);
        QFETCH(QStringList, expected);
        QTreeWidget list;
        for (const QString& name : rows)
            list.addTopLevelItem(new QTreeWidgetItem(QStringList { name }));
        ProgramStats stats;
        for (int i = 0; i < programs.size(); ++i)
            stats.insert(programs.at(i), Counters(quint32(i + 1)));
        SyncProgramRows(&list, stats, FillSeed);
        QCOMPARE(RowNames(list), expected);
        // Every row left must name a program and carry that program's seed.
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            const int program = programs.indexOf(list.topLevelItem(i)->text(0));
            QCOMPARE(list.topLevelItem(i)->text(1), QString::number(program + 1));
        }
    }

private:
    // Replaced in init before each test.
    std::unique_ptr<contract::StatBlock> block_;
};

QTEST_MAIN(TestTrafficStats)
#include "test_traffic_stats.moc"
