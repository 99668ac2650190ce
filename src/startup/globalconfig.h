// The process-wide configuration record and the two settings stores.
#pragma once

#include "cvars.h"

#include <QString>

struct GlobalConfig {
    QString homeurl; // vendor home page: tray "Homepage", splash link
    QString orderurl; // product page; decides whether branding is honoured
    QString helpurl; // the Help button
    QString productName; // shown in the splash, never branded
    QString email; // support address
    QString appname; // autostart entry name, first word of window titles
    QString dataDir; // per-user data folder (<app data>/Tarnwick/data)
    bool debugMode = false; // the debug switch file exists
    bool showService = false; // ... and asks for a visible service
};

extern GlobalConfig g_config;
extern CVars g_settings; // <dataDir>/appconfig.xml
extern CVars g_branding; // the program folder's data/program.xml, read only

// The application name set on the Qt application object.
extern const char kApplicationName[];

// Resets both debug flags, then sets them from the debug switch file.
void ReadDebugSwitch();

// Fills g_config with the built-in defaults and dataDir (start-up steps 7
// and 8).
void SetConfigDefaults();

// Honours a branding file when its "orderurl" names one of the vendor's
// known domains: its five keys then replace the defaults, an absent key
// emptying its field. Returns whether the branding was taken over.
bool ApplyBranding(const QString& brandingPath);
// The branding file of the program folder, data/program.xml.
bool ApplyBranding();

// The vendor domains a branding file must name (build-time setting).
QStringList KnownVendorDomains();
