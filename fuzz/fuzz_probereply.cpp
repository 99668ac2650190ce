// The probe reply handler: datagrams parsed as replies, matched to server
// rows through the address index, and the bars they move. The index must
// always pick the row a plain walk of the list would pick, whatever
// happened to the list in between (rows removed, moved, sorted, probes
// sent and closed).
#include "fuzzsupport.h"

#include "latencybar.h"
#include "probepacket.h"
#include "serveraddressindex.h"
#include "serverrecord.h"

#include <QHostAddress>
#include <QTreeWidget>
#include <QtEndian>

#include <cstring>

namespace {

using fuzzsupport::Reader;

// The rule as the list walk states it: the first row in list order with
// the reply's address, the sender's port and a probe outstanding.
QTreeWidgetItem* WalkForReply(QTreeWidget* tree, quint32 ipv4, quint16 port)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        const ServerRecord* record = RecordOf(row);
        if (record && record->hasIpv4 && record->ipv4 == ipv4 && record->port == port && record->probeSentTick != 0)
            return row;
    }
    return nullptr;
}

void CheckBar(const BarState& bar)
{
    FUZZ_CHECK(bar.minimum <= bar.value && bar.value <= bar.maximum);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EnsureApplication();
    Reader in(data, size);

    QTreeWidget tree;
    tree.setColumnCount(5);
    ServerAddressIndex index(&tree);

    // Rows: few addresses and ports, so that replies find duplicates.
    const int rows = in.Byte() % 12;
    for (int i = 0; i < rows; ++i) {
        const quint8 pick = in.Byte();
        XmlEntry entry;
        entry[QStringLiteral("country")] = QStringLiteral("c");
        if (pick & 0x80)
            entry[QStringLiteral("ip")] = QStringLiteral("127.0.0.%1").arg(pick & 3);
        entry[QStringLiteral("port")] = QString::number(1000 + ((pick >> 2) & 3));
        tree.addTopLevelItem(new ServerItem(entry));
    }

    while (!in.AtEnd()) {
        const quint8 op = in.Byte();
        switch (op % 6) {
        case 0: { // a datagram from some port
            const QByteArray datagram = in.Bytes(in.Byte() % 12);
            const quint16 port = quint16(1000 + in.Byte() % 5);
            const quint32 roundTrip = in.U32();
            ProbeReply reply;
            const bool parsed = ParseProbeReply(datagram, reply);
            FUZZ_CHECK(parsed == (datagram.size() == kProbeReplySize));
            if (!parsed)
                break;
            FUZZ_CHECK(std::memcmp(&reply.ipv4, datagram.constData(), 4) == 0);
            QTreeWidgetItem* row = index.FindReplyRow(reply.ipv4, port);
            FUZZ_CHECK(row == WalkForReply(&tree, reply.ipv4, port));
            if (ServerRecord* record = RecordOf(row)) {
                record->probeSentTick = 0;
                record->missedReplies = 0;
                const BarState bar = BarAfterReply(roundTrip);
                CheckBar(bar);
                FUZZ_CHECK(bar.maximum == kReplyBarMaximum && bar.value >= kReplyBarFloor);
                record->barMinimum = bar.minimum;
                record->barMaximum = bar.maximum;
                record->barValue = bar.value;
            }
            break;
        }
        case 1: // a probe pass starts
            for (int i = 0; i < tree.topLevelItemCount(); ++i) {
                if (ServerRecord* record = RecordOf(tree.topLevelItem(i)))
                    record->probeSentTick = 1 + in.Byte();
            }
            break;
        case 2: // the pass ends: misses decay the bars
            for (int i = 0; i < tree.topLevelItemCount(); ++i) {
                ServerRecord* record = RecordOf(tree.topLevelItem(i));
                if (!record || record->probeSentTick == 0)
                    continue;
                record->probeSentTick = 0;
                ++record->missedReplies;
                const BarState before { record->barMinimum, record->barMaximum, record->barValue };
                const BarState bar = BarAfterMiss(before, record->missedReplies);
                CheckBar(bar);
                FUZZ_CHECK(record->missedReplies >= kMissesUntilDead || bar.value <= before.value);
                record->barMinimum = bar.minimum;
                record->barMaximum = bar.maximum;
                record->barValue = bar.value;
            }
            break;
        case 3: // a row goes
            if (tree.topLevelItemCount() > 0)
                delete tree.takeTopLevelItem(in.Byte() % tree.topLevelItemCount());
            break;
        case 4: // a row moves to the top
            if (tree.topLevelItemCount() > 0)
                tree.insertTopLevelItem(0, tree.takeTopLevelItem(in.Byte() % tree.topLevelItemCount()));
            break;
        case 5: // a click on a column title sorts the rows
            tree.sortItems(in.Byte() % 2, (op & 0x80) ? Qt::DescendingOrder : Qt::AscendingOrder);
            break;
        }
    }
    return 0;
}
