/*
 * Sets up the provider catalog on disk for tests by writing or removing files. Each function then
 * asks the platform layer again whether the redirect provider counts as installed, so its result
 * reflects what that layer sees.
 */
#include "moduleregistration.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ProviderCatalogPath()
{
    return QString::fromStdString(platform::ProviderCatalogLocation());
}

bool RedirectModuleInstalled()
{
    return platform::IsProviderInstalled(contract::kRedirectProviderId);
}

bool RegisterRedirectModule()
{
    const QString path = ProviderCatalogPath();
    const QFileInfo folder(QFileInfo(path).path());
    // A plain file where the folder belongs would make mkpath fail.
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
    // One line holding the provider GUID, a space and the module path. Truncate replaces any
    // earlier catalog content.
    const QByteArray line = QByteArray(contract::kRedirectProviderGuid) + ' ' + module.toUtf8() + '\n';
    if (catalog.write(line) != line.size())
        return false;
    catalog.close();
    return RedirectModuleInstalled();
}

bool RemoveRedirectModule()
{
    const QString path = ProviderCatalogPath();
    const QFileInfo folder(QFileInfo(path).path());
    if (folder.exists() && !folder.isDir())
        QFile::remove(folder.filePath());
    QFile::remove(path);
    return !RedirectModuleInstalled();
}

bool BlockRedirectModule()
{
    const QString folder = QFileInfo(ProviderCatalogPath()).path();
    // Removes the folder with its contents, then creates an empty plain file at the same path, so
    // the folder cannot be created again.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    return blocker.open(QIODevice::WriteOnly) && !RedirectModuleInstalled();
}
