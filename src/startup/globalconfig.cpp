/*
 * Holds the process-wide configuration record and settings stores, and fills them.
 * SetConfigDefaults sets the build-time values and the data folder, and ReadDebugSwitch sets the
 * two debug flags from a switch file. ApplyBranding lets a branding file replace five fields when
 * its order address contains a known vendor domain. A refused file leaves g_config as it was.
 */
#include "globalconfig.h"

#include "buildconfig.h"
#include "platformhelpers.h"
#include "programfolder.h"
#include "textfiles.h"

#include "platform/platform.h"

#include <QStringList>

GlobalConfig g_config;
CVars g_settings;
CVars g_branding;

const char kApplicationName[] = "Tarnwick";

void ReadDebugSwitch()
{
    // Both flags are cleared first, so a switch file removed since an earlier call turns them off
    // again. Any file text containing "showservice" also sets the second flag.
    g_config.debugMode = false;
    g_config.showService = false;
    const std::string path = platform::DebugSwitchPath();
    if (!platform::PathExists(path))
        return;
    g_config.debugMode = true;
    if (ReadTextFile(QString::fromStdString(path)).contains(QLatin1String("showservice")))
        g_config.showService = true;
}

void SetConfigDefaults()
{
    g_config.homeurl = QString::fromUtf8(buildconfig::kHomeUrl);
    g_config.orderurl = QString::fromUtf8(buildconfig::kOrderUrl);
    g_config.helpurl = QString::fromUtf8(buildconfig::kHelpUrl);
    g_config.productName = QStringLiteral("Tarnwick");
    g_config.email = QString::fromUtf8(buildconfig::kSupportEmail);
    g_config.appname = QStringLiteral("Tarnwick");
    g_config.dataDir = GetAppDataDir(QString()) + QLatin1Char(platform::PathSeparator()) + QStringLiteral("data");
    g_config.debugMode = false;
    g_config.showService = false;
}

QStringList KnownVendorDomains()
{
    // Empty pieces are dropped, so "a.com;;b.com;" gives two domains. An empty setting gives none,
    // and then no branding file is ever honoured.
    return QString::fromUtf8(buildconfig::kKnownDomains).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool ApplyBranding()
{
    return ApplyBranding(ProgramFile(QStringLiteral("data/program.xml")));
}

namespace {

// The keys of the branding file, program.xml.
constexpr SettingKey kOrderUrl("orderurl");
constexpr SettingKey kHomeUrl("homeurl");
constexpr SettingKey kHelpUrl("helpurl");
constexpr SettingKey kEmail("email");
constexpr SettingKey kAppName("appname");

} // namespace

bool ApplyBranding(const QString& brandingPath)
{
    if (!g_branding.Load(brandingPath))
        return false;
    const QString order = g_branding.Value(kOrderUrl);
    bool known = false;
    for (const QString& domain : KnownVendorDomains()) {
        if (order.contains(domain)) {
            known = true;
            break;
        }
    }
    // A file that loads but names no known domain is refused as a whole. Branding never touches
    // productName, dataDir or the debug flags.
    if (!known)
        return false;
    g_config.homeurl = g_branding.Value(kHomeUrl);
    g_config.orderurl = order;
    g_config.helpurl = g_branding.Value(kHelpUrl);
    g_config.email = g_branding.Value(kEmail);
    g_config.appname = g_branding.Value(kAppName);
    return true;
}
