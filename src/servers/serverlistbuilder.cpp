#include "serverlistbuilder.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QSet>
#include <QSignalBlocker>

QVector<ServerRecord> BuildServerRecords(const XmlEntryList& entries)
{
    FlagIcons flags;
    QVector<ServerRecord> records;
    records.reserve(entries.size());
    for (const XmlEntry& entry : entries) {
        records.append(ServerRecord(entry));
        ServerRecord& record = records.last();
        if (!record.image.isEmpty())
            record.flag = flags.For(record.image);
    }
    return records;
}

QStringList CountriesOf(const QVector<ServerRecord>& records)
{
    QStringList countries;
    QSet<QString> seen;
    for (const ServerRecord& record : records) {
        if (!seen.contains(record.country)) {
            seen.insert(record.country);
            countries.append(record.country);
        }
    }
    return countries;
}

void FillCountryBox(QComboBox* box, const QStringList& countries)
{
    const QSignalBlocker blocker(box);
    box->clear();
    box->addItem(QCoreApplication::translate("MainWindow", "Any Country"));
    box->addItems(countries);
    box->setCurrentIndex(0);
}
