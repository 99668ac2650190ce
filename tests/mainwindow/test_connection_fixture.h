// What the connection and latency tests of the main window share: settings
// in the test's data folder, the redirect module made installed or not
// installable, and a server tree filled from entries.
#pragma once

#include "globalconfig.h"
#include "latencybar.h"
#include "mainwindow.h"
#include "serverrecord.h"
#include "serverrows.h"
#include "servertree.h"
#include "ui_mainwindow.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

namespace fixture {

inline QString CatalogPath()
{
    return QString::fromStdString(platform::ProviderCatalogLocation());
}

// Registers the module the way the install script does.
inline bool InstallModule()
{
    const QString path = CatalogPath();
    const QFileInfo folder(QFileInfo(path).path());
    if (folder.exists() && !folder.isDir())
        QFile::remove(folder.filePath());
    QDir().mkpath(folder.filePath());
    // The line counts only while the module it names exists.
    const QString module = folder.filePath() + QStringLiteral("/libtarnwick-redirect.so");
    QFile moduleFile(module);
    if (!moduleFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    moduleFile.close();
    QFile catalog(path);
    if (!catalog.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    catalog.write(QByteArray(contract::kRedirectProviderGuid) + ' ' + module.toUtf8() + '\n');
    return true;
}

// No module, and the install script cannot register it: a plain file
// stands where the catalog's folder would have to be.
inline bool MakeModuleNotInstallable()
{
    const QString folder = QFileInfo(CatalogPath()).path();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    return blocker.open(QIODevice::WriteOnly) && !platform::IsProviderInstalled(contract::kRedirectProviderId);
}

// No module, but the scripts beside the program can register it.
inline bool RemoveModule()
{
    const QString path = CatalogPath();
    const QFileInfo folder(QFileInfo(path).path());
    if (folder.exists() && !folder.isDir())
        QFile::remove(folder.filePath());
    QFile::remove(path);
    return !platform::IsProviderInstalled(contract::kRedirectProviderId);
}

inline bool ModuleInstalled()
{
    return platform::IsProviderInstalled(contract::kRedirectProviderId);
}

// Configuration defaults and an empty settings file in the data folder.
inline void FreshSettings()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    SetConfigDefaults();
    g_config.debugMode = false;
    QDir().mkpath(g_config.dataDir);
    const QString path = g_config.dataDir + QStringLiteral("/appconfig.xml");
    QFile::remove(path);
    g_settings.Load(path);
}

// The settings as the file holds them.
inline QString Saved(const QString& key)
{
    CVars saved(g_settings.Path());
    return saved[key];
}

inline XmlEntry Server(const QString& country, const QString& city, const QString& ip, const QString& port,
    const QString& protocol = QStringLiteral("socks5"))
{
    XmlEntry entry;
    entry.insert(QStringLiteral("country"), country);
    entry.insert(QStringLiteral("city"), city);
    if (!ip.isEmpty())
        entry.insert(QStringLiteral("ip"), ip);
    entry.insert(QStringLiteral("port"), port);
    entry.insert(QStringLiteral("protocol"), protocol);
    entry.insert(QStringLiteral("tag"), city);
    entry.insert(QStringLiteral("strength"), QStringLiteral("100"));
    return entry;
}

// Fills the window's server tree and country list; returns the rows' widgets.
inline ServerRows* FillServers(MainWindow& window, const XmlEntryList& entries)
{
    ServerTreeBuilder(window.ui->proxyList, window.ui->countryBox).Rebuild(entries);
    return window.serverRows;
}

inline QTreeWidgetItem* Row(MainWindow& window, int index)
{
    return window.ui->proxyList->topLevelItem(index);
}

inline ServerRecord& RecordAt(MainWindow& window, int index)
{
    return *RecordOf(Row(window, index));
}

inline BarState BarOf(const ServerRecord& record)
{
    return { record.barMinimum, record.barMaximum, record.barValue };
}

inline QList<bool> ConnectedFlags(MainWindow& window)
{
    QList<bool> flags;
    for (int i = 0; i < window.ui->proxyList->topLevelItemCount(); ++i)
        flags << RecordAt(window, i).isConnected;
    return flags;
}

} // namespace fixture
