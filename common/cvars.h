// CVars: the string-to-string settings store, kept in an XML file whose root
// element is "Vars" with one child element per key.
#pragma once

#include "settingkey.h"
#include "writeresult.h"

#include <QMap>
#include <QString>

class CVars {
public:
    explicit CVars(const QString& path = QString());

    // Binds the store to `path` and reads it.
    bool Load(const QString& path);
    // Empties the map, then reads the file. False when it is missing, not
    // well-formed or refused as hostile (see safexml.h; the map then stays
    // empty); true otherwise, also when the root element is not "Vars".
    bool Reload();
    // The value of `key`, empty when it is not set. Reading never adds it.
    QString Value(SettingKey key) const;
    void Set(SettingKey key, const QString& value);
    // The same by a name made at run time (the store's own tests and tools);
    // the client names its keys with SettingKey constants.
    void SetByName(const QString& name, const QString& value);

    // Writes the whole map. The file is replaced atomically (a temporary
    // file renamed over it), so a crash leaves the old or the new file; a
    // link, device or pipe at the path is never written through. Fails when
    // the path is empty or the file could not be written, saying why; every
    // failure is also in the runtime log.
    WriteResult Save() const;

    const QString& Path() const { return path_; }
    const QMap<QString, QString>& Values() const { return values_; }
    // The text Save() writes for the current map: "<Vars>", one line
    // " <key>value</key>" per key in key order, "</Vars>". A key that is not
    // an XML name cannot be stored and is left out.
    QString ToXml() const;

private:
    QString path_;
    QMap<QString, QString> values_;
};
