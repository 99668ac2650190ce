/*
 * Reads a server list text into records by passing a RecordCollector to ReadXmlArray. Each entry
 * start resets the record, and each field name picks a named slot or an other-field key. Each
 * field text fills that slot, and each entry end completes and appends the record. One StringPool
 * lives for one read, so repeated values share one string. The usability rules then work on the
 * records, so the text-based count parses first.
 */
#include "serverlistfile.h"

#include <QSet>

namespace {

// One shared copy of each distinct text, for as long as a list is read.
class StringPool {
public:
    QString Intern(QString text)
    {
        // A hit hands back the pooled copy, so equal texts share one implicitly shared buffer. A
        // miss stores this text and returns it.
        const auto found = texts_.constFind(text);
        if (found != texts_.constEnd())
            return *found;
        texts_.insert(text);
        return text;
    }

private:
    QSet<QString> texts_;
};

// Builds the records as the list is read: no map per entry, and the values
// that repeat across servers shared.
class RecordCollector : public XmlArrayReceiver {
public:
    QVector<ServerRecord> records;

    void BeginEntry() override { record_ = ServerRecord(); }

    void FieldName(QStringView name) override
    {
        // -1 means no named field, so the key is kept for the text that follows. FieldText relies
        // on coming after its own FieldName.
        field_ = ServerRecord::NamedField(name);
        if (field_ < 0)
            otherKey_ = pool_.Intern(XmlArrayKey(name));
    }

    void FieldText(QString text) override
    {
        if (field_ < 0) {
            record_.SetOtherField(otherKey_, pool_.Intern(std::move(text)));
            return;
        }
        // Addresses, host names and tags are the server's own.
        const bool own
            = field_ == ServerRecord::IpField || field_ == ServerRecord::HostField || field_ == ServerRecord::TagField;
        record_.SetNamedField(field_, own ? std::move(text) : pool_.Intern(std::move(text)));
    }

    void EndEntry() override
    {
        record_.Complete();
        records.append(std::move(record_));
    }

private:
    StringPool pool_;
    ServerRecord record_;
    int field_ = -1;
    QString otherKey_;
};

} // namespace

bool ReadServerList(const QString& text, QVector<ServerRecord>& records)
{
    if (text.size() > kMaxServerListChars)
        return false;
    RecordCollector collector;
    if (!ReadXmlArray(text, collector))
        return false;
    // An empty target takes the collected vector whole instead of appending its elements one by
    // one.
    if (records.isEmpty())
        records = std::move(collector.records);
    else
        records += collector.records;
    return true;
}

QVector<ServerRecord> ParseServerList(const QString& text)
{
    QVector<ServerRecord> records;
    // The result is dropped because a failed read leaves this vector empty.
    ReadServerList(text, records);
    return records;
}

bool IsHiddenServer(const ServerRecord& server)
{
    return server.Value(QStringLiteral("hide")).trimmed() == QLatin1String("1");
}

bool IsUsableServer(const ServerRecord& server)
{
    return !IsHiddenServer(server) && !server.country.isEmpty();
}

int CountUsableServerEntries(const QString& text)
{
    return CountUsableServerEntries(ParseServerList(text));
}

int CountUsableServerEntries(const QVector<ServerRecord>& servers)
{
    int usable = 0;
    for (const ServerRecord& server : servers) {
        if (IsUsableServer(server))
            ++usable;
    }
    return usable;
}
