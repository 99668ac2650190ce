// Hands the redirect settings to the service: the program list and the five
// switches are copied into the rules section of the shared data block.
#pragma once

#include "contract/sharedata.h"
#include "settingkey.h"

#include <QString>
#include <QStringList>

class CVars;

// Writes the count and the first 128 names of a rules file's text into the
// block. Names too long for a slot are skipped; the bytes of a slot after
// its terminator, and slots past the count, are left as they were.
void PublishRuleNames(contract::ShareData& block, const QString& rulesText);

// A switch as the service sees it: a non-empty value is on when it converts
// to a decimal number other than 0; an empty one gives `absentValue`.
bool ReadRedirectSwitch(const CVars& settings, SettingKey key, bool absentValue);

// Copies the five switches from the settings store into the block.
void PublishRedirectOptions(contract::ShareData& block, const CVars& settings);
