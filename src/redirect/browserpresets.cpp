#include "browserpresets.h"

#include <QtGlobal>

QStringList BrowserProgramNames(Browser browser)
{
    // The service matches the file name of a process's executable, so the
    // names are what these browsers run as on each system.
#ifdef Q_OS_WIN
    switch (browser) {
    case Browser::InternetExplorer:
        return { QStringLiteral("iexplore.exe") };
    case Browser::Chrome:
        return { QStringLiteral("chrome.exe") };
    case Browser::Firefox:
        return { QStringLiteral("firefox.exe") };
    case Browser::Safari:
        return { QStringLiteral("safari.exe"), QStringLiteral("WebKit2WebProcess.exe") };
    case Browser::Opera:
        return { QStringLiteral("opera.exe") };
    }
#else
    switch (browser) {
    case Browser::InternetExplorer:
        // No native build exists; under Wine it keeps its Windows name.
        return { QStringLiteral("iexplore.exe") };
    case Browser::Chrome:
        // Google's build runs as "chrome"; Debian ships it as "chromium".
        return { QStringLiteral("chrome"), QStringLiteral("chromium") };
    case Browser::Firefox:
        // Mozilla's build runs as "firefox"; Debian's default one is the
        // extended-support release "firefox-esr".
        return { QStringLiteral("firefox"), QStringLiteral("firefox-esr") };
    case Browser::Safari:
        // The WebKit browser of Linux desktops is GNOME Web; as on Windows,
        // WebKit loads pages in a helper, and the one that talks to the
        // network is WebKitNetworkProcess.
        return { QStringLiteral("epiphany"), QStringLiteral("WebKitNetworkProcess") };
    case Browser::Opera:
        return { QStringLiteral("opera") };
    }
#endif
    return {};
}
