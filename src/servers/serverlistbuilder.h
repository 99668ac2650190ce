// Turning the shown list entries into server records, and the country list
// beside the server tree.
#pragma once

#include "flagicons.h"
#include "serverrecord.h"
#include "xmlarray.h"

#include <QStringList>
#include <QVector>

class QComboBox;

// The records of `entries`, in order; every flag picture is read and
// scaled once, however many rows show it.
QVector<ServerRecord> BuildServerRecords(const XmlEntryList& entries);

// Every distinct "country" of `records` (exact, case-sensitive, the empty
// one included), in order of first occurrence.
QStringList CountriesOf(const QVector<ServerRecord>& records);

// "Any Country", then `countries`; the first entry chosen. The box's
// signals are held meanwhile, so the refill never counts as the user's
// choice.
void FillCountryBox(QComboBox* box, const QStringList& countries);
