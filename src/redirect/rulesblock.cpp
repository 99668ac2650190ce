/*
 * Fills the rules section of the shared block from the settings store and from a rules file's
 * text. The block is written in place, and only the fields named here change.
 */
#include "rulesblock.h"

#include "cvars.h"
#include "settingkeys.h"
#include "rulesfile.h"

#include <algorithm>

using contract::kMaxRules;
using contract::kRuleNameUnits;

void PublishRuleNames(contract::ShareData& block, const QString& rulesText)
{
    // A slot holds 127 units and the terminator.
    const QStringList names = ParseRuleNames(rulesText, static_cast<int>(kRuleNameUnits));
    // Names too long for a slot were already dropped by ParseRuleNames, so the first kMaxRules of
    // the remaining names fill the slots from 0 onward. Each slot gets the raw UTF-16 units, then
    // one terminator.
    const int count = std::min(names.size(), static_cast<int>(kMaxRules));
    block.ruleCount = count;
    for (int i = 0; i < count; ++i) {
        contract::RuleSlot& slot = block.rules[i];
        slot.inUse = 1;
        const QString& name = names.at(i);
        const ushort* units = name.utf16();
        std::copy(units, units + name.size(), slot.name);
        slot.name[name.size()] = 0;
    }
}

bool ReadRedirectSwitch(const CVars& settings, SettingKey key, bool absentValue)
{
    const QString value = settings.Value(key);
    if (value.isEmpty())
        return absentValue;
    return value.toInt() != 0; // not a number converts to 0
}

void PublishRedirectOptions(contract::ShareData& block, const CVars& settings)
{
    using namespace settingkeys;
    // Absent keys turn encryption, DNS and TCP on and all-apps and UDP off, the same as the
    // dialog's Default button. A stored "2" reads as on, and "yes" reads as off.
    block.redirectAllApps = ReadRedirectSwitch(settings, kRedirectAllApps, false) ? 1 : 0;
    block.encryptData = ReadRedirectSwitch(settings, kEncryptData, true) ? 1 : 0;
    block.redirectDns = ReadRedirectSwitch(settings, kRedirectDns, true) ? 1 : 0;
    block.redirectUdp = ReadRedirectSwitch(settings, kRedirectUdp, false) ? 1 : 0;
    block.redirectTcp = ReadRedirectSwitch(settings, kRedirectTcp, true) ? 1 : 0;
}
