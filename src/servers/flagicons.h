// Flag pictures of the server rows, scaled once per file: thousands of rows
// share a dozen flags.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

// The path of the flag picture a list entry names: `name` inside `folder`.
// The name comes from a downloaded list, so only a relative path made of
// plain names joined by "/" is taken (such as "flags/ca.png"): an empty
// name or step, ".", "..", a leading "/", a backslash, a drive colon or a
// control character gives an empty path (no flag), so that no entry can
// point outside the folder.
QString FlagPicturePath(const QString& folder, const QString& name);

class FlagIcons {
public:
    // The picture at `path` scaled to 25 pixels wide (aspect kept, fast
    // transformation); an empty icon when it cannot be loaded or `path` is
    // empty.
    QIcon For(const QString& path);

private:
    QHash<QString, QIcon> cache_;
};
