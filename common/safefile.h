// Reading and replacing the program's own files without being led astray:
// a save replaces only a regular file (or creates one) in a folder of our
// own, never writing through a link or into a device or pipe; a read opens
// only a regular file and never blocks on a pipe or device.
#pragma once

#include <QByteArray>
#include <QString>

// Replaces `path` with `bytes`: written beside it and renamed over it, so a
// crash leaves the old file or the new one. Refused when something other
// than a regular file stands at `path` (a symbolic link, device, pipe or
// folder) or when its folder is not a folder of ours. On failure `error`
// (when given) says why, in words for the user and the log.
bool ReplaceFileSafely(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The whole of the regular file at `path` (a link to a regular file is
// followed), at most `maxBytes`. False, with `error`, when the file is
// missing, is not a regular file, cannot be read or is larger.
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* content, QString* error = nullptr);
