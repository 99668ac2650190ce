// Points HOME and the XDG folders at a fresh temporary folder for the
// lifetime of the object, and puts the old values back afterwards. For
// tests that need a clean home within one test executable (each executable
// already starts with an empty one of its own).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

class TempXdgEnvironment {
public:
    TempXdgEnvironment();
    ~TempXdgEnvironment();
    TempXdgEnvironment(const TempXdgEnvironment&) = delete;
    TempXdgEnvironment& operator=(const TempXdgEnvironment&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString home() const { return dir_.path(); }
    QString dataHome() const { return dir_.path() + QStringLiteral("/data"); }
    QString configHome() const { return dir_.path() + QStringLiteral("/config"); }
    QString runtimeDir() const { return dir_.path() + QStringLiteral("/run"); }

private:
    QTemporaryDir dir_;
    QList<QPair<QByteArray, QByteArray>> saved_; // variable, old value (null: unset)
};
