// The connection settings a run leaves behind, as a start finds them: the
// server connected when the run ended and the last server used. For tests
// that link the start-up library (the settings live there).
#pragma once

#include "globalconfig.h"
#include "settingkeys.h"

#include <QString>

struct SavedServer {
    QString ip; // empty: none
    QString port;
    QString protocol;
};

// Sets both in the settings (in memory; saving is up to the test).
inline void SetSavedConnection(const SavedServer& connected, const SavedServer& last)
{
    g_settings.Set(settingkeys::kIpConnected, connected.ip);
    g_settings.Set(settingkeys::kPortConnected, connected.port);
    g_settings.Set(settingkeys::kProtocolConnected, connected.protocol);
    g_settings.Set(settingkeys::kIpLast, last.ip);
    g_settings.Set(settingkeys::kPortLast, last.port);
    g_settings.Set(settingkeys::kProtocolLast, last.protocol);
}
