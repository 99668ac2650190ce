// Flag pictures of the server rows, scaled once per file: thousands of rows
// share a dozen flags.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

class FlagIcons {
public:
    // The picture at `path` scaled to 25 pixels wide (aspect kept, fast
    // transformation); an empty icon when it cannot be loaded or `path` is
    // empty.
    QIcon For(const QString& path);

private:
    QHash<QString, QIcon> cache_;
};
