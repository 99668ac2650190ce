// The runtime log: <app data>/Tarnwick/logs/runtimelogs.txt, one
// "yyyy.dd.MM-hh:mm:ss>>: message" line per event, Latin-1, CR LF.
#pragma once

#include <QString>

void WriteRuntimeLog(const QString& message);
// The file the log is written to.
QString RuntimeLogPath();
