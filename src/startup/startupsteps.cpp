#include "startupsteps.h"

#include "globalconfig.h"
#include "runtimelog.h"
#include "textfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

void FindDataFolder()
{
    if (!QFileInfo::exists(QStringLiteral("data/images/splash.png")))
        QDir::setCurrent(QCoreApplication::applicationDirPath());
}

QString RulesFilePath()
{
    return g_config.dataDir + QStringLiteral("/config/rules.txt");
}

void PrepareRulesFile()
{
    const QString path = RulesFilePath();
    EnsureParentDir(path);
    if (QFileInfo::exists(path))
        return;
    if (!QFile::copy(QStringLiteral("data/config/default_rules.txt"), path))
        WriteRuntimeLog(QStringLiteral("Generate rules.txt failed."));
}

void LoadUserSettings()
{
    const QString path = g_config.dataDir + QStringLiteral("/appconfig.xml");
    EnsureParentDir(path);
    g_settings.Load(path);
}

void ApplyCommonStyleSheet(QApplication& app)
{
    const QString sheet = ReadTextFile(QStringLiteral("data/common.qss"));
    if (!sheet.isEmpty())
        app.setStyleSheet(sheet + app.styleSheet());
}
