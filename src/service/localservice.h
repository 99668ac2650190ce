// The real redirect service beside the client: where it is, where its rules
// list goes, how it is started and how its running marker is seen.
#pragma once

#include "servicesupervisor.h"

#include <QString>
#include <functional>

class QWidget;

// <application folder>/tarnwicksvr (tarnwicksvr.exe on Windows), unless
// replaced with SetServiceExecutablePath or the environment variable
// TARNWICK_SERVICE_PROGRAM.
QString ServiceExecutablePath();
// Replaces the program that is started (tests start a stand-in); an empty
// path restores the default.
void SetServiceExecutablePath(const QString& path);

// The rules list the service reads: rules.xml in the per-user data folder.
QString RulesListPath();

// The service holds its running mutex from start to exit.
bool IsServiceRunning();

// Starts `program` detached with the service's argument line naming
// `rulesFile`; hidden unless `shown`. False when it could not be started.
bool LaunchService(const QString& program, const QString& rulesFile, bool shown);

// The supervisor's actions against the real service: the mutex test, the
// rules download (its failure box over `boxParent`) and the launch from the
// global configuration; `reportCrash` shows the crash report.
ServiceSupervisor::Actions LocalServiceActions(QWidget* boxParent, std::function<void()> reportCrash);
