// The start of a benchmark program that builds the real main window: an
// offscreen display unless one is asked for, and an empty profile of its
// own, so no figure depends on (or touches) the user's files.
#pragma once

#include "globalconfig.h"
#include "tempxdgenvironment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

inline void UseOffscreenUnlessAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Call with the application object built and a TempXdgEnvironment in place.
inline void LoadEmptyClientProfile()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    SetConfigDefaults();
    QDir().mkpath(g_config.dataDir);
    g_settings.Load(g_config.dataDir + QStringLiteral("/appconfig.xml"));
}

// All of the above in the order it must happen; build it first in main().
class ClientBenchStart {
public:
    ClientBenchStart(int& argc, char** argv)
        : app_(argc, argv)
    {
        LoadEmptyClientProfile();
    }
    QApplication& App() { return app_; }

private:
    // Both before the application exists: the display it opens and the
    // folders it reads.
    struct Display {
        Display() { UseOffscreenUnlessAsked(); }
    } display_;
    TempXdgEnvironment home_;
    QApplication app_;
};
