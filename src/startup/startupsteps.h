// The pieces of the start-up sequence that need no window.
#pragma once

#include <QString>

class QApplication;

// The per-user rules file, created from the program folder's
// "data/config/default_rules.txt" when it is missing ("Generate rules.txt failed." is logged when that fails).
QString RulesFilePath();
void PrepareRulesFile();

// Loads <dataDir>/appconfig.xml into g_settings.
void LoadUserSettings();

// Puts the program folder's "data/common.qss" (its relative url()s taken
// from the program folder) in front of the application's style sheet.
void ApplyCommonStyleSheet(QApplication& app);
