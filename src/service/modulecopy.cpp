/*
 * Keeps the per-user session copy of the redirect module in step with the module beside the
 * program. It replaces the copy through QSaveFile only when both files exist and the program's
 * module differs.
 */
#include "modulecopy.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString SessionModuleCopyPath()
{
    const QString root = QString::fromStdString(platform::AppDataRoot());
    return root.isEmpty() ? QString()
                          : root + QStringLiteral("/Tarnwick/") + QLatin1String(contract::kRedirectModuleFile);
}

bool RefreshSessionModuleCopy(const QString& programFolder)
{
    const QFileInfo copy(SessionModuleCopyPath());
    const QFileInfo module(programFolder + QLatin1Char('/') + QLatin1String(contract::kRedirectModuleFile));
    if (!copy.isFile() || !module.isFile())
        return false;
    // The copy is skipped only when the program's module is not newer and has the same size; an
    // older module of a different size is still copied.
    if (module.lastModified() <= copy.lastModified() && module.size() == copy.size())
        return false;
    QFile source(module.filePath());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // Programs running with the old copy keep it: the new one is a new file
    // that takes the name in one rename.
    QSaveFile target(copy.filePath());
    if (!target.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = source.readAll();
    // On a short read the copy is abandoned: the uncommitted QSaveFile is discarded and the old
    // copy stays in place.
    if (bytes.size() != module.size() || target.write(bytes) != bytes.size())
        return false;
    target.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target.commit();
}
