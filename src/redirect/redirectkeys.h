// Settings keys of the redirect switches and of the settings dialog.
#pragma once

namespace redirectkeys {

constexpr char kEncryptData[] = "encryptdata";
constexpr char kRedirectDns[] = "redirectdns";
constexpr char kRedirectTcp[] = "redirecttcp";
constexpr char kRedirectUdp[] = "redirectudp";
constexpr char kRedirectAllApps[] = "redirectallapp";
constexpr char kSettingCurrentTab[] = "settingcurrenttab";
constexpr char kAddProgramPath[] = "AddProgramPath";

} // namespace redirectkeys
