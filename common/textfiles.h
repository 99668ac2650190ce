// Per-user folders and whole-text-file helpers.
#pragma once

#include "writeresult.h"

#include <QString>

// The user's application-data folder for `name` (empty: the application
// name): %APPDATA%\name on Windows, $XDG_DATA_HOME/name on Linux.
QString GetAppDataDir(const QString& name);
// Creates the folder that is to hold `path`, with all parents. False for a
// bare file name or a path whose only separator is the first character.
bool EnsureParentDir(const QString& path);
// The whole file (path or file: URL) as text in the local 8-bit code page,
// unless it starts with a byte-order mark; "" when it cannot be read, is
// not a regular file (a pipe or device is never waited on) or is larger
// than 64 MiB. CR LF is read as LF. "file:///" leaves the root slash where
// paths have one.
QString ReadTextFile(const QString& path);
// Replaces the file with `text` in the local 8-bit code page. The new
// content is written to a temporary file and renamed over the old one, so a
// crash never leaves a half-written or empty file; a link, device or pipe
// at `path` is refused (see safefile.h). A failure says why.
WriteResult WriteTextFile(const QString& path, const QString& text);
