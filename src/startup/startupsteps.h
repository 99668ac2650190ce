// The pieces of the start-up sequence that need no window.
#pragma once

#include <QString>

class QApplication;

// Makes the program's own folder the current directory when the data files
// are not found from where the program was started.
void FindDataFolder();

// The per-user rules file, created from "data/config/default_rules.txt" when
// it is missing ("Generate rules.txt failed." is logged when that fails).
QString RulesFilePath();
void PrepareRulesFile();

// Loads <dataDir>/appconfig.xml into g_settings.
void LoadUserSettings();

// Puts "data/common.qss" in front of the application's style sheet.
void ApplyCommonStyleSheet(QApplication& app);
