// Every key of the client's settings file (g_settings), each named here
// only. Reading a key that is not set gives an empty text and adds nothing.
#pragma once

#include "settingkey.h"

namespace settingkeys {

// The server in use ("ipconnected" is empty while nothing is connected) and
// the last one used, to which Connect comes back.
constexpr SettingKey kIpConnected("ipconnected");
constexpr SettingKey kPortConnected("portconnected");
constexpr SettingKey kProtocolConnected("protocolconnected");
constexpr SettingKey kIpLast("ipconnected_last");
constexpr SettingKey kPortLast("portconnected_last");
constexpr SettingKey kProtocolLast("protocolconnected_last");

// The main window's choices.
constexpr SettingKey kChangeTime("changetime"); // minutes between IP changes, 0 never
constexpr SettingKey kCountryFilter("countryfilter"); // the country box's text
constexpr SettingKey kSelfHealing("selfhealing"); // "0" turns moving to a working server off

// The redirect switches of the settings dialog, "1" or "0".
constexpr SettingKey kEncryptData("encryptdata");
constexpr SettingKey kRedirectDns("redirectdns");
constexpr SettingKey kRedirectTcp("redirecttcp");
constexpr SettingKey kRedirectUdp("redirectudp");
constexpr SettingKey kRedirectAllApps("redirectallapp");
// The settings dialog's open tab, and the folder its program picker opened last.
constexpr SettingKey kSettingCurrentTab("settingcurrenttab");
constexpr SettingKey kAddProgramPath("AddProgramPath");

} // namespace settingkeys
