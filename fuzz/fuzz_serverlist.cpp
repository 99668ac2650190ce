// The server list reader: ReadXmlArray, the size-guarded ReadServerList that
// reads straight into server records, the usable-server count and the
// record fields parsed from each entry. The record reader must hold what
// the generic reader's entry maps hold.
#include "fuzzsupport.h"

#include "ipv4.h"
#include "serverlistfile.h"
#include "serverrecord.h"
#include "xmlarray.h"

#include <QtEndian>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));

    // Both readers append to what is there and leave it alone on failure.
    const XmlEntry sentinel { { QStringLiteral("country"), QStringLiteral("sentinel") } };
    XmlEntryList viaArray { sentinel };
    const bool arrayRead = ReadXmlArray(text, viaArray);
    FUZZ_CHECK(arrayRead || viaArray.size() == 1);
    FUZZ_CHECK(viaArray.first() == sentinel);

    QVector<ServerRecord> viaList { ServerRecord(sentinel) };
    const bool listRead = ReadServerList(text, viaList);
    FUZZ_CHECK(listRead || viaList.size() == 1);
    // The list reader is the array reader with a size limit.
    FUZZ_CHECK(listRead == arrayRead);
    FUZZ_CHECK(viaList.size() == viaArray.size());

    int usable = 0;
    for (int i = 1; i < viaArray.size(); ++i) {
        const XmlEntry& entry = viaArray.at(i);
        for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
            // Keys are trimmed and lower-cased, values trimmed.
            FUZZ_CHECK(it.key() == it.key().trimmed().toLower());
            FUZZ_CHECK(it.value() == it.value().trimmed());
        }
        const ServerRecord& record = viaList.at(i);
        FUZZ_CHECK(record.Attributes() == entry);
        if (IsUsableServer(record))
            ++usable;
        FUZZ_CHECK(!(IsUsableServer(record) && IsHiddenServer(record)));

        const ServerRecord fromEntry(entry);
        FUZZ_CHECK(record.bar == fromEntry.bar && record.port == fromEntry.port);
        FUZZ_CHECK(record.bar.value >= 0 && record.bar.value <= 100);
        FUZZ_CHECK(record.probeSentTick == 0 && record.probes == 0);
        quint32 address = 0;
        FUZZ_CHECK(ParseIpv4(entry.value(QStringLiteral("ip")), address) == record.hasIpv4);
        FUZZ_CHECK(!record.hasIpv4 || address == record.ipv4);
    }
    FUZZ_CHECK(CountUsableServerEntries(text) == usable);
    const QVector<ServerRecord> parsed = ParseServerList(text);
    FUZZ_CHECK(parsed.size() == viaList.size() - 1);
    FUZZ_CHECK(CountUsableServerEntries(parsed) == usable);
    return 0;
}
