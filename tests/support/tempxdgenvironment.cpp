/*
 * Creates the folders inside a temporary directory and saves each variable's old value before
 * pointing it at its folder. The destructor puts the old values back, and the directory member is
 * destroyed after that.
 */
#include "tempxdgenvironment.h"

#include <QDir>
#include <QFile>

TempXdgEnvironment::TempXdgEnvironment()
{
    // If the directory could not be made, nothing is changed and the destructor has nothing to
    // restore.
    if (!dir_.isValid())
        return;
    const QList<QPair<QByteArray, QString>> folders = {
        { "HOME", home() },
        { "XDG_DATA_HOME", dataHome() },
        { "XDG_CONFIG_HOME", configHome() },
        { "XDG_RUNTIME_DIR", runtimeDir() },
    };
    for (const auto& folder : folders) {
        QDir().mkpath(folder.second);
        // An unset variable is saved as a null array, so the destructor unsets it instead of
        // setting it to an empty value.
        saved_.append({ folder.first,
            qEnvironmentVariableIsSet(folder.first.constData()) ? qgetenv(folder.first.constData()) : QByteArray() });
        qputenv(folder.first.constData(), QFile::encodeName(folder.second));
    }
    // The runtime folder must belong to the user alone.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TempXdgEnvironment::~TempXdgEnvironment()
{
    for (const auto& variable : saved_) {
        if (variable.second.isNull())
            qunsetenv(variable.first.constData());
        else
            qputenv(variable.first.constData(), variable.second);
    }
}
