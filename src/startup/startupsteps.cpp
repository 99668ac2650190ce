/*
 * Start-up steps that work on files only: the rules file and its one-time creation from defaults,
 * loading the user settings, and putting the common style sheet first. Every path here is built on
 * g_config.dataDir or the program folder, so dataDir must already be set.
 */
#include "startupsteps.h"

#include "globalconfig.h"
#include "programfolder.h"
#include "runtimelog.h"
#include "safefile.h"
#include "textfiles.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

QString RulesFilePath()
{
    return g_config.dataDir + QStringLiteral("/config/rules.txt");
}

void PrepareRulesFile()
{
    const QString path = RulesFilePath();
    EnsureParentDir(path);
    // An existing rules file is never overwritten, even when it is empty.
    if (QFileInfo::exists(path))
        return;
    QByteArray defaults;
    QString why;
    // The defaults are read with a limit of 1024 * 1024 bytes. A failed read or write only logs
    // its reason, and start-up goes on without the file.
    if (!ReadRegularFile(ProgramFile(QStringLiteral("data/config/default_rules.txt")), 1024 * 1024, &defaults, &why)
        || !ReplaceFileSafely(path, defaults, &why))
        WriteRuntimeLog(QStringLiteral("Generate rules.txt failed: %1").arg(why));
}

void LoadUserSettings()
{
    const QString path = g_config.dataDir + QStringLiteral("/appconfig.xml");
    EnsureParentDir(path);
    g_settings.Load(path);
}

void ApplyCommonStyleSheet(QApplication& app)
{
    const QString sheet = AnchorStyleSheetUrls(ReadTextFile(ProgramFile(QStringLiteral("data/common.qss"))));
    if (!sheet.isEmpty())
        app.setStyleSheet(sheet + app.styleSheet());
}
