// The probe reply handler: datagrams parsed as replies, matched to server
// rows through the address index, and the bars they move. The index must
// always pick the row a plain walk of the list would pick, whatever
// happened to the list in between (reloads, sorts, probes sent and closed).
#include "fuzzsupport.h"

#include "latencybar.h"
#include "probepacket.h"
#include "serveraddressindex.h"
#include "serverlistmodel.h"
#include "serversortmodel.h"

#include <QtEndian>

#include <cstring>

namespace {

using fuzzsupport::Reader;

// The rule as the list walk states it: the first row in list order with
// the reply's address, the sender's port and a probe outstanding.
int WalkForReply(const ServerSortModel& list, quint32 ipv4, quint16 port)
{
    for (int row : list.ListOrder()) {
        const ServerRecord& record = list.Servers()->Record(row);
        if (record.hasIpv4 && record.ipv4 == ipv4 && record.port == port && record.probeSentTick != 0)
            return row;
    }
    return -1;
}

void CheckBar(const BarState& bar)
{
    FUZZ_CHECK(bar.minimum <= bar.value && bar.value <= bar.maximum);
}

// Rows with few addresses and ports, so that replies find duplicates.
QVector<ServerRecord> Rows(Reader& in)
{
    QVector<ServerRecord> records;
    const int rows = in.Byte() % 12;
    for (int i = 0; i < rows; ++i) {
        const quint8 pick = in.Byte();
        XmlEntry entry;
        entry[QStringLiteral("country")] = QStringLiteral("c");
        entry[QStringLiteral("city")] = QString::number(in.Byte() % 4);
        if (pick & 0x80)
            entry[QStringLiteral("ip")] = QStringLiteral("127.0.0.%1").arg(pick & 3);
        entry[QStringLiteral("port")] = QString::number(1000 + ((pick >> 2) & 3));
        records.append(ServerRecord(entry));
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EnsureApplication();
    Reader in(data, size);

    ServerListModel servers;
    ServerSortModel list(&servers);
    ServerAddressIndex index(&list);
    servers.Reset(Rows(in));

    while (!in.AtEnd()) {
        const quint8 op = in.Byte();
        switch (op % 5) {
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
            const int row = index.FindReplyRow(reply.ipv4, port);
            FUZZ_CHECK(row == WalkForReply(list, reply.ipv4, port));
            if (row >= 0) {
                ServerRecord& record = servers.Edit(row);
                record.probeSentTick = 0;
                record.missedReplies = 0;
                const BarState bar = BarAfterReply(roundTrip);
                CheckBar(bar);
                FUZZ_CHECK(bar.maximum == kReplyBarMaximum && bar.value >= kReplyBarFloor);
                servers.SetBar(row, bar);
                FUZZ_CHECK(servers.Record(row).bar == bar);
            }
            break;
        }
        case 1: // a probe pass starts
            for (int row = 0; row < servers.Count(); ++row)
                servers.Edit(row).probeSentTick = 1 + in.Byte();
            break;
        case 2: // the pass ends: misses decay the bars
            for (int row = 0; row < servers.Count(); ++row) {
                ServerRecord& record = servers.Edit(row);
                if (record.probeSentTick == 0)
                    continue;
                record.probeSentTick = 0;
                ++record.missedReplies;
                const BarState before = record.bar;
                const BarState bar = BarAfterMiss(before, record.missedReplies);
                CheckBar(bar);
                FUZZ_CHECK(record.missedReplies >= kMissesUntilDead || bar.value <= before.value);
                servers.SetBar(row, bar);
            }
            break;
        case 3: // the list is loaded again
            servers.Reset(Rows(in));
            break;
        case 4: // a click on a column title sorts the rows
            list.sort(in.Byte() % ServerListModel::ColumnCount, (op & 0x80) ? Qt::DescendingOrder : Qt::AscendingOrder);
            break;
        }
    }
    return 0;
}
