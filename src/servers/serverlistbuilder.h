// The flags of the shown servers, and the country list beside the server
// tree.
#pragma once

#include "flagicons.h"
#include "serverrecord.h"

#include <QStringList>
#include <QVector>

class QComboBox;

// Gives every record its "image" picture as its flag; every picture is
// read and scaled once, however many rows show it.
void AttachFlags(QVector<ServerRecord>& records);

// Every distinct "country" of `records` (exact, case-sensitive, the empty
// one included), in order of first occurrence.
QStringList CountriesOf(const QVector<ServerRecord>& records);

// "Any Country", then `countries`; the first entry chosen. The box's
// signals are held meanwhile, so the refill never counts as the user's
// choice.
void FillCountryBox(QComboBox* box, const QStringList& countries);
