// The runtime log: <app data>/Tarnwick/logs/runtimelogs.txt, one
// "yyyy.dd.MM-hh:mm:ss>>: message" line per event, Latin-1, CR LF.
#pragma once

#include <QByteArray>
#include <QString>

class QDateTime;

// Appends one line stamped with the current local time. An empty message
// writes nothing; every failure is silent.
void WriteRuntimeLog(const QString& message);
// The file the log is written to.
QString RuntimeLogPath();
// The bytes of one line: day before month, CR LF, "?" for every character
// outside Latin-1.
QByteArray RuntimeLogLine(const QDateTime& when, const QString& message);
