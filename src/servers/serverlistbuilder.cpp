/*
 * Prepares records and the country box for display. AttachFlags fills each record's flag from one
 * FlagIcons that lives for a single call. CountriesOf gathers distinct countries, and
 * FillCountryBox refills the box from such a list.
 */
#include "serverlistbuilder.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QSet>
#include <QSignalBlocker>

void AttachFlags(QVector<ServerRecord>& records)
{
    FlagIcons flags;
    for (ServerRecord& record : records) {
        if (!record.image.isEmpty())
            record.flag = flags.For(record.image);
    }
}

QStringList CountriesOf(const QVector<ServerRecord>& records)
{
    QStringList countries;
    // The set answers "seen yet" and the list keeps first-seen order: DE, FR, DE gives DE, FR.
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
